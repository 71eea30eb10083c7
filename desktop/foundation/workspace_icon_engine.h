#pragma once

#include <QIconEngine>

namespace mirast::desktop {

// Line icons of the workspace tabs: 0 sliders (configuration), 1 target
// (calibration), 2 waveform (live), any other kind play (replay).
class WorkspaceIconEngine : public QIconEngine {
public:
    explicit WorkspaceIconEngine(int kind) : kind_(kind) {}
    ~WorkspaceIconEngine() override = default;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

    int kind() const { return kind_; }

private:
    int kind_ = 0;
};

} // namespace mirast::desktop
