#include "desktop/mainwindow/status_notice.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/kept_notices_list.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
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
// Between the bar's fields.
constexpr int kFieldGap = 8;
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
    : QObject(bar), bar_(bar), beside_(new QLabel(bar)), more_(new QLabel(bar)), list_(new KeptNoticesList(bar)),
      besideTimer_(new QTimer(this))
{
    beside_->setObjectName(QStringLiteral("statusSideNotice"));
    beside_->setTextFormat(Qt::PlainText);
    beside_->hide();
    more_->setObjectName(QStringLiteral("statusMoreNotices"));
    more_->setTextFormat(Qt::PlainText);
    // Set off from the notice beside it, which would otherwise read on from it.
    more_->setContentsMargins(0, 0, kFieldGap, 0);
    more_->setCursor(Qt::PointingHandCursor);
    more_->hide();
    // Left of the permanent widgets: the count right of the message it
    // belongs to, then the notice beside them.
    bar_->insertPermanentWidget(0, beside_);
    bar_->insertPermanentWidget(0, more_);
    bar_->installEventFilter(this);
    beside_->installEventFilter(this);
    more_->installEventFilter(this);
    besideTimer_->setSingleShot(true);
    besideTimer_->setInterval(kNoticeMs);
    connect(besideTimer_, &QTimer::timeout, this, [this] { showBeside(QString()); });
    connect(list_, &KeptNoticesList::closed, this, [this] {
        listClosing_ = true;
        QTimer::singleShot(0, this, [this] { listClosing_ = false; });
    });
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
    if (!kept_.isEmpty()) {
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
    keep(text, Kind::failure);
}

void StatusNotice::showNote(const QString& text, bool alarming)
{
    if (text.trimmed().isEmpty())
        return;
    keep(text, alarming ? Kind::alarmingNote : Kind::note);
}

void StatusNotice::keep(const QString& text, Kind kind)
{
    // Told again, it is told once, where it came last, as what it was told
    // as the more pressing time.
    for (qsizetype i = 0; i < kept_.size(); ++i) {
        if (kept_[i].text == text) {
            kind = std::max(kind, kept_[i].kind);
            kept_.removeAt(i);
            break;
        }
    }
    kept_.append(Kept{text, kind});
    // A failure also comes as a plain notice first, which went beside those
    // kept.
    if (besideText_ == text)
        showBeside(QString());
    showKept();
    // The click or key press that started the failed action may still be on
    // its way through the widgets; only the ones after it end the notice.
    watchUser(false);
    earlierDialogs_ = openDialogs(bar_->window());
    QTimer::singleShot(0, this, [this] {
        if (!kept_.isEmpty())
            watchUser(true);
    });
}

void StatusNotice::showKept()
{
    // The newest of the most pressing kind: a note never takes the bar from
    // a failure.
    const Kept* shown = &kept_.front();
    for (const Kept& kept : kept_)
        if (kept.kind >= shown->kind)
            shown = &kept;
    setFailureTone(shown->kind != Kind::note);
    bar_->showMessage(shown->text);
    const QString all = keptList();
    bar_->setToolTip(all);
    if (kept_.size() > 1) {
        more_->setText(uiText("还有 %1 条").arg(kept_.size() - 1));
        more_->setToolTip(all);
        more_->show();
        list_->setList(all);
    } else {
        more_->clear();
        more_->setToolTip(QString());
        more_->hide();
        list_->hide();
    }
    makeRoom();
}

// Every text kept, oldest first, as a tooltip wraps them.
QString StatusNotice::keptList() const
{
    QString html;
    for (const Kept& kept : kept_)
        html += QStringLiteral("<p>") + kept.text.toHtmlEscaped() + QStringLiteral("</p>");
    return html;
}

bool StatusNotice::onMoreLabel(const QEvent* event) const
{
    if (event->type() != QEvent::MouseButtonPress || !more_->isVisible())
        return false;
    const QPoint at = static_cast<const QMouseEvent*>(event)->globalPosition().toPoint();
    return more_->rect().contains(more_->mapFromGlobal(at));
}

bool StatusNotice::insideList(QObject* receiver) const
{
    const QWidget* widget = widgetOf(receiver);
    return widget && widget->window() == list_;
}

bool StatusNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bar_ && event->type() == QEvent::Resize)
        makeRoom();
    // The fields are placed after the room was shared out; where the message
    // wraps depends on where they end up.
    const bool field = watched == beside_ || watched == more_ || (yielding_ && watched == yielding_);
    if (field && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitLines();
    if (watched == bar_ && event->type() == QEvent::Paint && !kept_.isEmpty() && !bar_->currentMessage().isEmpty()) {
        paintKept();
        return true;
    }
    // A click on the count shows what it counts; it is not the user moving on,
    // nor is reading or closing that list.
    if (watched == more_ && event->type() == QEvent::MouseButtonPress) {
        list_->setList(keptList());
        list_->openAbove(*more_);
        return true;
    }
    // A press while the list is open closes it, whichever window it reaches first.
    const bool closingPress = event->type() == QEvent::MouseButtonPress && (list_->isVisible() || listClosing_);
    if (watching_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        && !insideEarlierDialog(watched) && !onMoreLabel(event) && !insideList(watched) && !closingPress)
        endFailure();
    return QObject::eventFilter(watched, event);
}

void StatusNotice::endFailure()
{
    watchUser(false);
    earlierDialogs_.clear();
    kept_.clear();
    more_->clear();
    more_->setToolTip(QString());
    more_->hide();
    list_->hide();
    bar_->setToolTip(QString());
    setFailureTone(false);
    showBeside(QString());
    bar_->clearMessage();
    makeRoom();
}

void StatusNotice::withdrawNotice(const QString& text)
{
    if (text.isEmpty())
        return;
    if (besideText_ == text)
        showBeside(QString());
    if (kept_.isEmpty() && bar_->currentMessage() == text) {
        bar_->clearMessage();
        makeRoom();
    }
}

void StatusNotice::withdrawFailure(const QString& text)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& kept) { return kept.kind == Kind::failure && kept.text == text; });
    if (found == kept_.end())
        return;
    kept_.erase(found);
    if (!kept_.isEmpty()) {
        showKept();
        return;
    }
    // The notice that answered it was shown beside it; it takes the bar.
    const QString beside = besideText_;
    endFailure();
    if (!beside.isEmpty())
        show(beside);
}

void StatusNotice::retellFailure(const QString& told, const QString& text)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& kept) { return kept.kind == Kind::failure && kept.text == told; });
    if (found == kept_.end())
        return;
    found->text = text;
    showKept();
}

// What is kept is told whole: on as many lines as the bar's width needs, up
// to a few, read without pointing at it. The notice beside it takes the room
// left, or up to a third of the bar where that is too little to read,
// shortened if it must be (whole in its tooltip); the yielding widget steps
// aside while they need its room.
void StatusNotice::makeRoom()
{
    const int width = bar_->width() - kSpacing;
    const QString kept = kept_.isEmpty() ? QString() : bar_->currentMessage();
    const int keptWidth = bar_->fontMetrics().horizontalAdvance(kept)
                          + (more_->isHidden() ? 0 : more_->sizeHint().width() + kFieldGap);
    int room = width - keptWidth;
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
        const bool keep = kept_.isEmpty() || room >= yielding_->sizeHint().width();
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

// The bar grows by the lines the message takes beyond the first, up to a few.
void StatusNotice::fitLines()
{
    int height = 0;
    if (!kept_.isEmpty() && !bar_->currentMessage().isEmpty()) {
        const int lines =
            std::min(wrappedLines(bar_->font(), bar_->currentMessage(), messageRect().width()), kMostLines);
        if (lines > 1)
            height = lines * bar_->fontMetrics().lineSpacing() + 2 * kLinePadding;
    }
    if (bar_->minimumHeight() != height)
        bar_->setMinimumHeight(height);
}

// Drawn as the bar draws its message, but wrapped; the last line a longer
// one is given ends in an ellipsis.
void StatusNotice::paintKept()
{
    QPainter painter(bar_);
    QStyleOption option;
    option.initFrom(bar_);
    bar_->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar_);
    painter.setPen(bar_->palette().windowText().color());
    painter.setFont(bar_->font());
    const QRect room = messageRect();
    const QString text = bar_->currentMessage();
    QTextLayout layout(text, bar_->font());
    layout.setTextOption(wrapping());
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(room.width(), 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
        lines << line;
    }
    layout.endLayout();
    const qsizetype shown = std::min<qsizetype>(lines.size(), kMostLines);
    if (shown == 0)
        return;
    const qreal height = lines[shown - 1].y() + lines[shown - 1].height();
    const QPointF origin(room.left(), room.top() + (room.height() - height) / 2);
    for (qsizetype i = 0; i < shown; ++i) {
        if (i == shown - 1 && lines.size() > shown) {
            const QString rest = bar_->fontMetrics().elidedText(text.mid(lines[i].textStart()), Qt::ElideRight,
                                                                room.width());
            painter.drawText(origin + QPointF(0, lines[i].y() + lines[i].ascent()), rest);
        } else {
            lines[i].draw(&painter, origin);
        }
    }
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
