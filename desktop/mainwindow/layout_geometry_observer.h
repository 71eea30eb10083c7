#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QWidget;

namespace mirast::desktop {

// Runs its callback once on the next event-loop turn after any burst of
// geometry events of the watched widgets, so that follow-up layout work never
// runs inside a geometry event and never once per event.
class LayoutGeometryObserver : public QObject {
    Q_OBJECT
public:
    LayoutGeometryObserver(QObject* parent, std::initializer_list<QWidget*> widgets, std::function<void()> callback);

    void watch(QWidget* widget);
    void schedule();
    bool isPending() const { return pending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> callback_;
    bool pending_ = false;
};

} // namespace mirast::desktop
