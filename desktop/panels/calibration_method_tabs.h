#pragma once

#include <QTabBar>
#include <QTabWidget>

namespace mirast::desktop {

// Tab bar of the calibration methods: the platform draws the tab shape, the
// bar itself lays out the active-method dot, the title and the "active" mark
// so that they stay centred and compact.
class CompactMethodTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    ~CompactMethodTabBar() override;

    QSize tabSizeHint(int index) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Exists to carry the compact tab bar.
class CompactMethodTabWidget : public QTabWidget {
public:
    explicit CompactMethodTabWidget(QWidget* parent = nullptr);
    ~CompactMethodTabWidget() override;
};

} // namespace mirast::desktop
