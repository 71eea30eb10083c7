#include "desktop/mainwindow/status_notice.h"

#include "desktop/foundation/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStatusBar>
#include <QTimer>

namespace mirast::desktop {

StatusNotice::StatusNotice(QStatusBar* bar) : QObject(bar), bar_(bar) {}

void StatusNotice::show(const QString& text)
{
    watchUser(false);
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
        bar_->clearMessage();
    }
    return QObject::eventFilter(watched, event);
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
