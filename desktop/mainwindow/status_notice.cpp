#include "desktop/mainwindow/status_notice.h"

#include "desktop/foundation/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace mirast::desktop {

StatusNotice::StatusNotice(QStatusBar* bar)
    : QObject(bar), bar_(bar), beside_(new QLabel(bar)), besideTimer_(new QTimer(this))
{
    beside_->setObjectName(QStringLiteral("statusSideNotice"));
    beside_->setTextFormat(Qt::PlainText);
    beside_->hide();
    // Left of the permanent widgets, next to the failure it stands beside.
    bar_->insertPermanentWidget(0, beside_);
    bar_->installEventFilter(this);
    besideTimer_->setSingleShot(true);
    besideTimer_->setInterval(kNoticeMs);
    connect(besideTimer_, &QTimer::timeout, this, [this] { showBeside(QString()); });
}

void StatusNotice::setYielding(QWidget* widget)
{
    yielding_ = widget;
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
    QTimer::singleShot(0, this, [this] {
        if (failure_)
            watchUser(true);
    });
}

bool StatusNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bar_ && event->type() == QEvent::Resize)
        makeRoom();
    if (watching_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
        watchUser(false);
        setFailureTone(false);
        showBeside(QString());
        bar_->clearMessage();
        makeRoom();
    }
    return QObject::eventFilter(watched, event);
}

// A failure is told whole: the notice beside it takes the room the failure
// leaves, shortened if it must be (whole in its tooltip), and the yielding
// widget steps aside while the two need its room.
void StatusNotice::makeRoom()
{
    // The bar's own margins, its size grip and the gaps between its items.
    constexpr int kSpacing = 48;
    int room = bar_->width() - kSpacing;
    if (failure_)
        room -= bar_->fontMetrics().horizontalAdvance(bar_->currentMessage());
    if (!besideText_.isEmpty()) {
        const QString fitted = beside_->fontMetrics().elidedText(besideText_, Qt::ElideRight, std::max(room, 0));
        if (beside_->text() != fitted)
            beside_->setText(fitted);
        room -= beside_->fontMetrics().horizontalAdvance(fitted);
    }
    if (!yielding_)
        return;
    const bool keep = !failure_ || room >= yielding_->sizeHint().width();
    if (yielding_->isHidden() == keep)
        yielding_->setVisible(keep);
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
