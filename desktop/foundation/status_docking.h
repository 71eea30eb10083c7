/*
 * Declares what is needed to drag a status dock between two places at the bottom of a main window.
 * StatusDocking puts a StatusDockTitle on each dock, follows the mouse, shows a StatusDockPreview
 * and, on a drop, hands a StatusDockPlacement to its callback. It only plans: moving the docks is
 * left to that callback.
 */
#pragma once

#include "desktop/foundation/theme.h"

#include <QDockWidget>
#include <QFrame>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class QMainWindow;
class QPropertyAnimation;
class QToolButton;

namespace mirast::desktop {

// Where the status panel lands: the full-width band at the bottom, or the
// bottom band between the side docks, with the areas the other docks keep.
struct StatusDockPlacement {
    // True for the full-width band, false for the band between the docks.
    bool bottom = false;
    // In window coordinates, before updatePreview insets it and maps it to the screen.
    QRect preview;
    // Pixels kept free at each side, without the separator; 0 when no dock is there.
    int leftExtent = 0;
    int rightExtent = 0;
    // Leaves out the status dock and floating or closed docks. The pointers are not owned.
    std::vector<std::pair<QDockWidget*, Qt::DockWidgetArea>> dockAreas;
};

// Title bar of a dock; the channel status dock's title also draws the top of its card.
class StatusDockTitle : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Translucent outline of where a dragged panel will land.
class StatusDockPreview : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

QIcon dockTitleButtonIcon(bool close, bool devicesDock, UiTheme theme);

class StatusDocking : public QObject {
    Q_OBJECT
public:
    enum Target { NoTarget = 0, FullWidthBand = 1, BandBetweenDocks = 2 };

    struct Panel {
        QDockWidget* dock = nullptr;
        StatusDockTitle* title = nullptr;
        QToolButton* floatButton = nullptr;
        QToolButton* closeButton = nullptr;
        // This and the two fields below are a snapshot by capturePanelBounds and go stale between
        // drags.
        QRect bounds;
        Qt::DockWidgetArea area = Qt::NoDockWidgetArea;
        bool visible = false;
    };

    StatusDocking(QMainWindow* window, QDockWidget* statusDock, std::function<void(StatusDockPlacement)> apply,
                  std::initializer_list<QDockWidget*> others);
    ~StatusDocking() override;

    void applyTheme();
    void setLocked(bool locked);
    bool isLocked() const { return locked_; }
    // Needs capturePanelBounds first, as does targetAt: before it the window width is 0 and no
    // panel counts as visible.
    StatusDockPlacement plan(Target target) const;
    void capturePanelBounds();
    Target targetAt(const QPoint& globalPoint) const;
    StatusDockPreview* preview() const { return preview_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addPanel(QDockWidget* dock, bool isStatus);
    void schedulePreviewUpdate();
    void updatePreviewNow();
    void updatePreview(const QRect& rect);
    void hidePreview();
    void reset();
    void endPressedDrag();
    int bottomLine() const;
    bool isTitlePress(QObject* watched, const QPoint& globalPos, QDockWidget** dock) const;
    bool handlePress(QObject* watched, QMouseEvent* event);
    void handleMove(QMouseEvent* event);
    void handleRelease(QMouseEvent* event);
    void followRubberBand(QObject* watched, QEvent* event);

    QMainWindow* window_ = nullptr;
    QDockWidget* statusDock_ = nullptr;
    StatusDockTitle* statusTitle_ = nullptr;
    // A child of the window, which may delete it before this object goes.
    QPointer<StatusDockPreview> preview_;
    std::vector<Panel> panels_;
    // Set for a title press on any managed dock, unlike pressed_, which is for the status dock
    // only.
    QPointer<QDockWidget> pressedDock_;
    QPropertyAnimation* animation_ = nullptr;
    std::function<void(StatusDockPlacement)> apply_;
    int windowWidth_ = 0;
    // Both positions are in screen coordinates.
    QPoint pressPos_;
    QPoint currentPos_;
    bool pressed_ = false;
    bool dragging_ = false;
    bool locked_ = false;
    bool previewScheduled_ = false;
    bool rubberBandActive_ = false;
};

} // namespace mirast::desktop
