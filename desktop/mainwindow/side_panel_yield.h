#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QDockWidget;
class QMainWindow;
class QWidget;

namespace mirast::desktop {

class LayoutGeometryObserver;

// Side panels that give their width to a page while it is shown and its
// content does not fit beside them, one panel at a time in the given order.
// A panel comes back when the page is left, when the window is closed (so
// the stored layout keeps it) or when the window has grown enough for it.
// A panel the user shows, hides or moves himself is his again.
class SidePanelYield : public QObject {
    Q_OBJECT
public:
    // spareWidth: how much wider than its content the page is now, negative
    // while the content needs more room.
    SidePanelYield(QMainWindow* window, QWidget* page, std::vector<QDockWidget*> docks,
                   std::function<int()> spareWidth);

    // Looks again on the next event-loop turn, after the page has laid out.
    void schedule();
    void bringBack();
    // Leaves the yielded panels hidden for good, as focus mode wants them.
    void forget();
    bool hasYielded(const QDockWidget* dock) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Yielded {
        QPointer<QDockWidget> dock;
        int windowWidth = 0;
    };

    void check();
    bool canYield(const QDockWidget* dock) const;
    void setShown(QDockWidget* dock, bool shown);
    void drop(const QDockWidget* dock);

    QPointer<QMainWindow> window_;
    QPointer<QWidget> page_;
    std::vector<QPointer<QDockWidget>> docks_;
    std::function<int()> spareWidth_;
    std::vector<Yielded> yielded_;
    std::vector<QPointer<QDockWidget>> kept_;
    LayoutGeometryObserver* observer_ = nullptr;
    bool changing_ = false;
};

} // namespace mirast::desktop
