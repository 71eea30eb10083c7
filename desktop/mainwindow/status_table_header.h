#pragma once

#include <QHeaderView>
#include <QPointer>

class QCheckBox;
class QLabel;
class QTableView;

namespace mirast::desktop {

class ChannelModel;

// Header of the channel status table: the channel heading and the select-all
// export check box sit exactly where the rows draw their names and check boxes.
class StatusTableHeader : public QHeaderView {
    Q_OBJECT
public:
    StatusTableHeader(QTableView* table, ChannelModel* model);

    void updateChannelSection();
    QLabel* heading() const { return heading_; }
    QCheckBox* selectAll() const { return selectAll_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void toggleAll();
    void fitDeviceColumn();
    void balanceColumns();
    int cellNeed(int row, int column) const;
    bool followedByVisibleSection(int logicalIndex) const;

    QTableView* table_ = nullptr;
    // The window may delete the model before the table during its own destruction.
    QPointer<ChannelModel> model_;
    QLabel* heading_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    int deviceColumnWidth_ = 0;
    // The device column's width fitted to its contents, before it gave way.
    int deviceContentsWidth_ = 0;
};

} // namespace mirast::desktop
