#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class QDockWidget;
class QMainWindow;

namespace mirast::desktop {

class LayoutGeometryObserver;

// A strip over the gap between a side dock and the central widget; dragging
// it changes the dock's width. It shows only while the gap is a thin seam
// (1 to 16 pixels), so it never covers content.
class SideDockResizeHandle : public QWidget {
    Q_OBJECT
public:
    SideDockResizeHandle(QMainWindow* window, QDockWidget* dock);

    void updateGeometryInWindow();
    bool isDragging() const { return dragging_; }
    LayoutGeometryObserver* observer() const { return observer_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeOrHide(const QRect& gap);

    QMainWindow* window_;
    QPointer<QDockWidget> dock_;
    LayoutGeometryObserver* observer_ = nullptr;
    int widthAtPress_ = 0;
    int areaAtPress_ = 0;
    int xAtPress_ = 0;
    bool dragging_ = false;
};

// The strip between the central widget and the bottom status dock; dragging
// it changes the dock's height. Its grip sits over the plot or spectrum the
// user is looking at.
class StatusDockResizeHandle : public QWidget {
    Q_OBJECT
public:
    // References in the order their centres are preferred for the grip's x:
    // live spectrum, live plot viewport, replay spectrum, replay plot viewport.
    StatusDockResizeHandle(QMainWindow* window, QDockWidget* dock, std::array<QWidget*, 4> references);

    void updateGeometryInWindow();
    bool isDragging() const { return dragging_; }
    LayoutGeometryObserver* observer() const { return observer_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QMainWindow* window_;
    QPointer<QDockWidget> dock_;
    std::array<QPointer<QWidget>, 4> references_;
    LayoutGeometryObserver* observer_ = nullptr;
    int heightAtPress_ = 0;
    int yAtPress_ = 0;
    bool dragging_ = false;
};

} // namespace mirast::desktop
