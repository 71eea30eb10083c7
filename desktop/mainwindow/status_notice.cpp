#include "desktop/mainwindow/status_notice.h"

#include "desktop/foundation/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace mirast::desktop {

StatusNotice::StatusNotice(QStatusBar* bar)
    : QObject(bar), bar_(bar), beside_(new QLabel(bar)), besideTimer_(new QTimer(this))
{
    beside_->setObjectName(QStringLiteral("statusSideNotice"));
    beside_->setTextFormat(Qt::PlainText);
    beside_->hide();
    // Left of the permanent widgets, next to the failure it stands beside.
    bar_->insertPermanentWidget(0, beside_);
    besideTimer_->setSingleShot(true);
    besideTimer_->setInterval(kNoticeMs);
    connect(besideTimer_, &QTimer::timeout, this, [this] { showBeside(QString()); });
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
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
        watchUser(false);
        setFailureTone(false);
        showBeside(QString());
        bar_->clearMessage();
    }
    return QObject::eventFilter(watched, event);
}

void StatusNotice::showBeside(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        besideTimer_->stop();
        beside_->clear();
        beside_->hide();
        return;
    }
    beside_->setText(text);
    beside_->show();
    besideTimer_->start();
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
