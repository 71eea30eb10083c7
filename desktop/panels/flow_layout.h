#pragma once

#include <QLayout>

#include <vector>

namespace mirast::desktop {

// Lays its items out left to right at their size hints and wraps to a new line
// when the next one would pass the right edge; items are never stretched.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    // Places the items inside rect when `place` is set; returns the height used.
    int walk(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> items;
    int horizontalSpacing;
    int verticalSpacing;
};

} // namespace mirast::desktop
