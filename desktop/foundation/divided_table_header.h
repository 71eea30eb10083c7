#pragma once

#include <QHeaderView>

namespace mirast::desktop {

// Horizontal header with a short divider between visible sections.
class DividedTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit DividedTableHeader(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr)
        : QHeaderView(orientation, parent)
    {
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

} // namespace mirast::desktop
