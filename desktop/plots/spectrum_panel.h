#pragma once

#include "core/amplitude_spectrum.h"
#include "core/channel_descriptor.h"
#include "core/sample_rate.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace mirast::desktop {

class SpectrumPanelLayout;
class SpectrumPlot;

// The amplitude spectrum of one channel with its reading line, frequency
// limit, resolution and peak cursor; one instance for live, one for replay.
class SpectrumPanel : public QFrame {
    Q_OBJECT
public:
    enum class Mode { live = 0, replay = 1 };

    SpectrumPanel(QWidget* parent, Mode mode);

    void setSpectrum(const ChannelDescriptor* channel, AmplitudeSpectrumPtr spectrum, bool waiting, QColor colour,
                     std::optional<std::pair<double, double>> replayRange);
    void refresh();
    void syncFrequencyLimits(double maxHz);
    void refreshCursor();
    void applyTheme();

    SpectrumPlot* plot() const { return plot_; }

signals:
    void resolutionChanged(mirast::SpectrumResolution resolution);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeHeader();
    void placeCursorReading(bool beside);
    void buildHeader(QVBoxLayout* layout);
    SpectrumResolution resolution() const;
    void refreshWithSpectrum(SpectrumResolution resolution, double maximum);
    QString emptyMessage(SpectrumResolution resolution) const;
    void setReading(QLabel* label, const QString& text);

    SpectrumPanelLayout* layout_ = nullptr;
    QComboBox* frequencyLimit_ = nullptr;
    QComboBox* resolutionCombo_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* reading_ = nullptr;
    QLabel* cursorReading_ = nullptr;
    QLabel* limitLabel_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    // The cursor reading's row below the header, used when the reading and
    // the whole title do not fit beside the controls.
    QHBoxLayout* cursorRow_ = nullptr;
    // The title and the cursor reading in full; their labels show them cut
    // to the room the header has.
    QString titleText_;
    QString cursorText_;
    std::string channelId_;
    SpectrumPlot* plot_ = nullptr;
    AmplitudeSpectrumPtr spectrum_;
    std::optional<std::pair<double, double>> replayRange_;
    QString unit_;
    QColor colour_;
    SampleRate rate_{0, 1};
    double maxFrequency_ = 0.0;
    bool waiting_ = false;
    Mode mode_;
};

} // namespace mirast::desktop
