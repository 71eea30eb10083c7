#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace mirast::desktop {

// Receives the desktop shell's file-open requests for the whole application.
// A request that arrives before the window can take it is held (the latest
// one) and delivered when the receiver is attached.
class RecordingOpenFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void attach(std::function<void(const QString&)> callback);
    const QString& pending() const { return pending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> callback_;
    QString pending_;
};

} // namespace mirast::desktop
