#pragma once

#include "core/channel_descriptor.h"

#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace mirast::desktop {

class ChannelModel;
class Controller;

// What the configuration card asks of the window around it.
struct ChannelConfigActions {
    std::function<bool()> calibrationInProgress;
    // Selects a channel unless a calibration in progress on another refuses it.
    std::function<void(const std::string&)> selectChannel;
    std::function<void()> refreshSelection;
    std::function<void(const std::string&)> openCalibration;
    std::function<void(const std::string&)> editLowPass;
    std::function<void()> editChannelName;
};

// The "通道设置" tab: every channel in the configuration table with live
// editors in its cells. Each editor acts at once through one controller
// operation; it is bound to the channel id of its row when it is made, and a
// refused action shows the stored value again through refreshSelection.
class ChannelConfigPage : public QWidget {
    Q_OBJECT
public:
    ChannelConfigPage(Controller& controller, ChannelModel* model, ChannelConfigActions actions,
                      QWidget* parent = nullptr);
    ~ChannelConfigPage() override;

    QTableView* table() const { return table_; }
    // An unsaved calibration of the selected channel holds its input settings.
    bool calibrationLocksInput(const std::string& id) const;
    // Makes missing editors, sets every editor's current item and text, and
    // sizes the rate and low-pass columns.
    void refreshEditors();
    // Hint line and enables, on every live refresh; while another page covers
    // this one they are brought up to date when it is shown again.
    void refreshEnables(bool renameAllowed);
    // The table ends below its last row.
    void fitHeight();
    // How much wider the table's viewport is than the narrowest its columns
    // can be without cutting a title or a present text; negative while the
    // table has to scroll sideways.
    int spareWidth() const;

signals:
    // The columns were fitted to the table's width again.
    void roomChanged();

protected:
    bool event(QEvent* event) override;

private:
    bool hiddenInWindow() const;
    void applyEnables();
    void setupColumns();
    void automaticWidths();
    void removeEditors();
    void refreshRow(int row, const ChannelDescriptor& channel);
    void refreshTypeEditor(int row, const ChannelDescriptor& channel);
    void refreshRangeEditor(int row, const ChannelDescriptor& channel);
    void refreshExcitationEditor(int row, const ChannelDescriptor& channel);
    void refreshQuantityEditor(int row, const ChannelDescriptor& channel);
    void refreshRateEditor(int row, const ChannelDescriptor& channel);
    void refreshLowPassButton(int row, const ChannelDescriptor& channel);
    void refreshSettingsButton(int row, const ChannelDescriptor& channel);
    QComboBox* makeCombo(int row, int column, const char* objectName, const char* accessibleName);
    template <typename Operation>
    void applyInput(const std::string& id, bool needsRow, Operation&& operation);
    void applyQuantity(const std::string& id, const QString& category);
    void applyRate(const std::string& id, int index);
    const ChannelDescriptor* rowChannel(const std::string& id) const;
    bool inProgress() const;
    void sizeColumn(int column, int width);
    void widenForEditors();
    // Rule widths that overflow the table give way, column by column, down
    // to what the title and the cells show, so nothing scrolls sideways.
    void fitColumns();
    std::map<int, int> fittedWidths(int available, int* excess) const;
    int naturalWidth(int column) const;
    int columnFloor(int column) const;

    Controller& controller_;
    ChannelModel* model_;
    ChannelConfigActions actions_;
    QLabel* hint_ = nullptr;
    QPushButton* rename_ = nullptr;
    QTableView* table_ = nullptr;
    std::set<int> userSizedColumns_;
    // The widths the sizing rules give; the shown ones may be narrower.
    std::map<int, int> naturalWidths_;
    bool adjustingColumns_ = false;
    // The last fit, so that only a changed one is reported.
    int fittedAvailable_ = -1;
    int fittedExcess_ = 0;
    bool renameAllowed_ = true;
    bool enablesStale_ = false;
};

} // namespace mirast::desktop
