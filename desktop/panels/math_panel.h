#pragma once

#include "core/channel_descriptor.h"
#include "core/math_channel_definition.h"

#include <QString>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace mirast::desktop {

class Controller;

// Editor of the calculated (formula) channels: a working copy of the applied
// definitions as table rows, a formula card that writes into the current row,
// validation by building the evaluator, and apply through the controller.
class MathPanel : public QWidget {
    Q_OBJECT

public:
    // A channel a formula may reference.
    struct ChannelOption {
        std::string id;
        QString label; // written between brackets and used as binding symbol
        QString unit;
        QString groupKey; // clock and rate, or "math"
        QString groupTitle;
        bool isMath = false;
    };

    explicit MathPanel(Controller& controller, QWidget* parent = nullptr);
    ~MathPanel() override;

    // Refreshes the applied rows from the controller; rows the user added and
    // did not apply stay, unless the panel's own apply caused the reload.
    void reload();
    void applyTheme();
    void addRow(const MathChannelDefinition& definition);
    void syncEditorFromSelection();
    int ensureEditableRow();
    std::vector<ChannelOption> availableChannelOptions(int excludedRow) const;
    std::vector<MathChannelDefinition> definitions() const;
    // True while the panel's own apply runs: the channel sets that come
    // meanwhile are the user's own change.
    bool applying() const { return ownApply; }

    void rebuildChannelPalette();
    void insertChannelToken(const QString& label, const std::string& channelId);
    void insertOperatorOrFunction(const QString& before, const QString& after);

private:
    void buildTable();
    void buildFormulaCard();
    void buildBottomRow(QVBoxLayout* layout);
    void connectSignals();
    void onCurrentCellChanged();
    void onFormulaEdited(const QString& text);
    void onItemChanged(QTableWidgetItem* item);
    void onTemplateActivated(int index);
    void addDefinitionRow();
    void deleteCurrentRow();
    void validateRows();
    void applyRows();
    void refreshStatus();
    void refreshStatusItem(int row);

    bool hasCurrentRow() const;
    void selectRow(int row);
    std::vector<ChannelDescriptor> sourceChannels() const;
    MathChannelDefinition newDefinition() const;
    // The row exactly as typed, with only the bindings stored in it.
    MathChannelDefinition storedRow(int row) const;
    std::vector<MathChannelDefinition> unappliedRows() const;
    void setRowBinding(int row, const QString& symbol, const std::string& channelId);
    // Hands `rows` to the controller; true when applied. `saved` tells whether
    // the settings store also kept them.
    bool applyThroughController(const std::vector<MathChannelDefinition>& rows, bool& saved);

    Controller& controller;
    QTableWidget* table = nullptr;
    QFrame* formulaCard = nullptr;
    QLabel* editingLabel = nullptr;
    QLineEdit* formulaEditor = nullptr;
    QPushButton* clearButton = nullptr;
    QWidget* channelPalette = nullptr;
    QVBoxLayout* paletteLayout = nullptr;
    QComboBox* templates = nullptr;
    QLabel* notice = nullptr;
    QPushButton* applyButton = nullptr;
    bool updating = false;

    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* validateButton = nullptr;
    // Ids of the definitions that were applied when the rows were last loaded:
    // the rows that a reload refreshes.
    std::set<std::string> loadedIds;
    // Set while the panel's own apply runs: its reload takes every row as applied.
    bool ownApply = false;
};

} // namespace mirast::desktop
