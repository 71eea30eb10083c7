#pragma once

#include <QWidget>

namespace mirast::desktop {

class LayoutGeometryObserver;

// Two rows side by side while they fit, the second right-aligned; stacked
// (second below the first) when the width is too small for both.
class ToolbarRows : public QWidget {
    Q_OBJECT
public:
    ToolbarRows(QWidget* first, QWidget* second, int minimumRowHeight, int rightReserve);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void arrange();
    bool isStacked() const { return stacked_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* first_ = nullptr;
    QWidget* second_ = nullptr;
    int minimumRowHeight_ = 0;
    int rightReserve_ = 0;
    bool stacked_ = false;
    LayoutGeometryObserver* observer_ = nullptr;
};

} // namespace mirast::desktop
