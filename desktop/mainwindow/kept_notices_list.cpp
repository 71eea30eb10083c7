/*
 * Shows rich text in a popup frame placed above an anchor widget. The owner fills it with setList
 * and opens it with openAbove; Qt closes a popup on Escape or an outside click, and the hide event
 * then emits closed().
 */
#include "desktop/mainwindow/kept_notices_list.h"

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Long paths wrap rather than run off a laptop's screen.
constexpr int kWidestList = 520;

} // namespace

KeptNoticesList::KeptNoticesList(QWidget* parent) : QFrame(parent, Qt::Popup), text_(new QLabel(this))
{
    setObjectName(QStringLiteral("keptNoticesList"));
    setFrameShape(QFrame::StyledPanel);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    text_->setObjectName(QStringLiteral("keptNoticesText"));
    text_->setTextFormat(Qt::RichText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setForegroundRole(QPalette::ToolTipText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(text_);
}

void KeptNoticesList::setList(const QString& html)
{
    // Setting a label's text again would drop the user's selection, so an equal list is left
    // alone.
    if (text_->text() == html)
        return;
    text_->setText(html);
    // A hidden list needs no resize here, as openAbove fits it before showing.
    if (isVisible())
        adjustSize();
}

QString KeptNoticesList::list() const
{
    return text_->text();
}

void KeptNoticesList::openAbove(const QWidget& anchor)
{
    const QScreen* screen = anchor.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const int widest = room.isValid() ? std::min(kWidestList, room.width()) : kWidestList;
    // The 20 is the layout's left and right margin of 10 each. The width limit must precede
    // adjustSize, and that the position, which depends on the final height.
    text_->setMaximumWidth(widest - 2 * frameWidth() - 20);
    adjustSize();
    QPoint at = anchor.mapToGlobal(QPoint(0, 0)) - QPoint(0, height());
    if (room.isValid()) {
        // On a screen from x 0 to 1919, a list 520 wide starts at 1400 at most. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp does not allow,
        // when the list exceeds the screen.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
    }
    move(at);
    show();
}

void KeptNoticesList::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

} // namespace mirast::desktop
