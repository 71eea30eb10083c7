#include "desktop/mainwindow/status_notice.h"

#include "desktop/foundation/theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOption>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace mirast::desktop {
namespace {

// The bar's own margins, its size grip and the gaps between its items.
constexpr int kSpacing = 48;
// Less room than this beside a failure on one line, and the failure wraps
// to leave the notice beside it a readable share.
constexpr int kBesideLeast = 120;
// Above and below the lines of a failure that takes more than one.
constexpr int kLinePadding = 4;

QTextOption wrapping()
{
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    // A path or a name without spaces breaks anywhere rather than run out of the bar.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

int wrappedLines(const QFont& font, const QString& text, int width)
{
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

// The dialogs open over the window, modal or not.
QList<QPointer<QWidget>> openDialogs(const QWidget* window)
{
    QList<QPointer<QWidget>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window && widget->isVisible() && (qobject_cast<QDialog*>(widget) || widget->isModal()))
            dialogs.append(widget);
    }
    return dialogs;
}

// The widget a receiver of input stands for: a widget, or the window of one.
const QWidget* widgetOf(QObject* receiver)
{
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget;
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == window)
                return widget;
    }
    return nullptr;
}

} // namespace

StatusNotice::StatusNotice(QStatusBar* bar)
    : QObject(bar), bar_(bar), beside_(new QLabel(bar)), besideTimer_(new QTimer(this))
{
    beside_->setObjectName(QStringLiteral("statusSideNotice"));
    beside_->setTextFormat(Qt::PlainText);
    beside_->hide();
    // Left of the permanent widgets, next to the failure it stands beside.
    bar_->insertPermanentWidget(0, beside_);
    bar_->installEventFilter(this);
    beside_->installEventFilter(this);
    besideTimer_->setSingleShot(true);
    besideTimer_->setInterval(kNoticeMs);
    connect(besideTimer_, &QTimer::timeout, this, [this] { showBeside(QString()); });
}

void StatusNotice::setYielding(QWidget* widget)
{
    yielding_ = widget;
    if (yielding_)
        yielding_->installEventFilter(this);
    makeRoom();
}

void StatusNotice::show(const QString& text)
{
    if (failure_) {
        showBeside(text);
        return;
    }
    showBeside(QString());
    setFailureTone(false);
    if (text.trimmed().isEmpty())
        bar_->clearMessage();
    else
        bar_->showMessage(text, kNoticeMs);
    makeRoom();
}

void StatusNotice::showFailure(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        show(text);
        return;
    }
    // A failure also comes as a plain notice first, which went beside the
    // failure it now replaces.
    showBeside(QString());
    setFailureTone(true);
    bar_->showMessage(text);
    makeRoom();
    // The click or key press that started the failed action may still be on
    // its way through the widgets; only the ones after it end the notice.
    watchUser(false);
    earlierDialogs_ = openDialogs(bar_->window());
    QTimer::singleShot(0, this, [this] {
        if (failure_)
            watchUser(true);
    });
}

bool StatusNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bar_ && event->type() == QEvent::Resize)
        makeRoom();
    // The fields are placed after the room was shared out; where the failure
    // wraps depends on where they end up.
    const bool field = watched == beside_ || (yielding_ && watched == yielding_);
    if (field && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitLines();
    if (watched == bar_ && event->type() == QEvent::Paint && failure_ && !bar_->currentMessage().isEmpty()) {
        paintFailure();
        return true;
    }
    if (watching_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        && !insideEarlierDialog(watched))
        endFailure();
    return QObject::eventFilter(watched, event);
}

void StatusNotice::endFailure()
{
    watchUser(false);
    earlierDialogs_.clear();
    setFailureTone(false);
    showBeside(QString());
    bar_->clearMessage();
    makeRoom();
}

void StatusNotice::withdrawFailure(const QString& text)
{
    if (!failure_ || bar_->currentMessage() != text)
        return;
    // The notice that answered it was shown beside it; it takes the bar.
    const QString beside = besideText_;
    endFailure();
    if (!beside.isEmpty())
        show(beside);
}

// A failure is told whole: on as many lines as the bar's width needs, read
// without pointing at it. The notice beside it takes the room the failure
// leaves, or up to a third of the bar where that is too little to read,
// shortened if it must be (whole in its tooltip); the yielding widget steps
// aside while the two need its room.
void StatusNotice::makeRoom()
{
    const int width = bar_->width() - kSpacing;
    const QString failure = failure_ ? bar_->currentMessage() : QString();
    const int failureWidth = bar_->fontMetrics().horizontalAdvance(failure);
    int room = width - failureWidth;
    if (!besideText_.isEmpty()) {
        // One pixel over the rounded width, or eliding may shorten a text that fits.
        const int wanted = beside_->fontMetrics().horizontalAdvance(besideText_) + 1;
        const int share = room >= std::min(wanted, kBesideLeast) ? std::min(wanted, room) : std::min(wanted, width / 3);
        const QString fitted = beside_->fontMetrics().elidedText(besideText_, Qt::ElideRight, std::max(share, 0));
        if (beside_->text() != fitted)
            beside_->setText(fitted);
        room -= beside_->fontMetrics().horizontalAdvance(fitted);
    }
    if (yielding_) {
        const bool keep = !failure_ || room >= yielding_->sizeHint().width();
        if (yielding_->isHidden() == keep)
            yielding_->setVisible(keep);
    }
    fitLines();
}

// The room the bar's message is drawn in: left of its visible fields.
QRect StatusNotice::messageRect() const
{
    const bool rtl = bar_->layoutDirection() == Qt::RightToLeft;
    int left = 6;
    int right = bar_->width() - 12;
    // Its ordinary widgets are hidden while a message shows; what is left
    // are its permanent fields and its size grip.
    for (QObject* child : bar_->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isHidden() || widget->isWindow())
            continue;
        if (rtl)
            left = std::max(left, widget->geometry().right() + 1);
        else
            right = std::min(right, widget->x());
    }
    return QRect(left, 0, std::max(0, right - left), bar_->height());
}

// The bar grows by the lines a failure takes beyond the first.
void StatusNotice::fitLines()
{
    int height = 0;
    if (failure_ && !bar_->currentMessage().isEmpty()) {
        const int lines = wrappedLines(bar_->font(), bar_->currentMessage(), messageRect().width());
        if (lines > 1)
            height = lines * bar_->fontMetrics().lineSpacing() + 2 * kLinePadding;
    }
    if (bar_->minimumHeight() != height)
        bar_->setMinimumHeight(height);
}

// Drawn as the bar draws its message, but wrapped.
void StatusNotice::paintFailure()
{
    QPainter painter(bar_);
    QStyleOption option;
    option.initFrom(bar_);
    bar_->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar_);
    painter.setPen(bar_->palette().windowText().color());
    painter.setFont(bar_->font());
    painter.drawText(QRectF(messageRect()), bar_->currentMessage(), wrapping());
}

void StatusNotice::showBeside(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        besideTimer_->stop();
        besideText_.clear();
        beside_->clear();
        beside_->setToolTip(QString());
        beside_->hide();
        makeRoom();
        return;
    }
    besideText_ = text;
    beside_->setToolTip(text);
    beside_->show();
    besideTimer_->start();
    makeRoom();
}

void StatusNotice::setFailureTone(bool failure)
{
    failure_ = failure;
    setStyleProperty(bar_, "tone", failure ? QStringLiteral("error") : QString());
}

bool StatusNotice::insideEarlierDialog(QObject* receiver) const
{
    // While such a dialog is on top, all input is its own, that of its
    // popups (a completer, a drop-down list) included.
    const QWidget* top = QApplication::activeModalWidget();
    const auto earlier = [this](const QWidget* window) {
        return std::any_of(earlierDialogs_.begin(), earlierDialogs_.end(), [window](const QPointer<QWidget>& dialog) {
            return dialog == window && dialog->isVisible();
        });
    };
    if (top && earlier(top))
        return true;
    const QWidget* widget = widgetOf(receiver);
    return widget && earlier(widget->window());
}

void StatusNotice::watchUser(bool watch)
{
    if (watch == watching_ || !QCoreApplication::instance())
        return;
    watching_ = watch;
    if (watch)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

} // namespace mirast::desktop
