/*
 * Offers a modal editor whose working state is a list of frames, a colour map and a background,
 * with widgets that show one frame at a time. The getters read that state or the widgets directly,
 * so the editor must still exist when they are called.
 */
#pragma once

#include "core/channel_descriptor.h"
#include "desktop/plots/plot_frame.h"

#include <QColor>
#include <QDialog>

#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace mirast::desktop {

class PlotDeck;

// Settings shared by every curve of a deck.
struct PlotDisplaySettings {
    bool bufferedScrolling = false;
    // Index into the editor's type list; 0 shows live values and ignores statisticsSeconds.
    int displayType = 0;
    // The editor limits this to 0.001 to 60 seconds, in steps no finer than a millisecond.
    double statisticsSeconds = 0.1;

    friend bool operator==(const PlotDisplaySettings&, const PlotDisplaySettings&) = default;
};

// Edits copies of a deck's frames, arrangement and colours; the caller reads
// the results after an accepted exec() and applies them to the deck.
class PlotEditor : public QDialog {
public:
    PlotEditor(const PlotDeck& deck, const std::vector<ChannelDescriptor>& channels, int frame, QWidget* parent,
               PlotDisplaySettings settings);

    int arrangement() const;
    PlotDisplaySettings displaySettings() const;
    // Edits of the visible frame appear here only after store(), which accept() runs. The
    // reference lives as long as the editor.
    const std::vector<PlotFrame>& frames() const { return frames_; }
    PlotAppearance appearance() const { return PlotAppearance{colors_, background_}; }

    void store();
    void load(int index);
    void accept() override;

private:
    QWidget* buildFramesTab(int arrangement);
    QWidget* buildFrameEditor();
    QWidget* buildAxisTab(const PlotDisplaySettings& settings);
    QWidget* buildAppearanceTab();
    void fillChannelChoices(bool replayDeck);
    void channelItemChanged(QListWidgetItem* item);
    void addFrame();
    void removeFrame();
    QColor curveColor() const;
    std::string colorChannelId() const;
    void refreshSwatches();
    void pickCurveColor();
    void pickBackgroundColor();
    QString validationError() const;

    std::vector<PlotFrame> frames_;
    // Holds only channels with a chosen colour; a missing id means the palette colour.
    std::map<std::string, QColor> colors_;
    QColor background_ = Qt::white;
    // Frame the widgets currently stand for, or -1 for none; store() writes to this index.
    int current_ = -1;
    std::vector<ChannelDescriptor> channels_;

    QComboBox* arrangement_ = nullptr;
    QListWidget* framesList_ = nullptr;
    QLineEdit* title_ = nullptr;
    QListWidget* channelChoices_ = nullptr;
    // Owned by channelChoices_ and null for a replay deck.
    QListWidgetItem* followItem_ = nullptr;
    QCheckBox* autoY_ = nullptr;
    QDoubleSpinBox* low_ = nullptr;
    QDoubleSpinBox* high_ = nullptr;
    QCheckBox* autoX_ = nullptr;
    QComboBox* displaySeconds_ = nullptr;
    QCheckBox* buffered_ = nullptr;
    QComboBox* displayType_ = nullptr;
    QDoubleSpinBox* statisticsSeconds_ = nullptr;
    QComboBox* colorChannel_ = nullptr;
    QPushButton* curveColor_ = nullptr;
    QPushButton* resetCurveColor_ = nullptr;
    QPushButton* backgroundColor_ = nullptr;
    QPushButton* resetBackground_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* clockStatus_ = nullptr;
};

} // namespace mirast::desktop
