#pragma once

#include "core/amplitude_spectrum.h"
#include "core/channel_types.h"
#include "recording/replay_archive.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace mirast::desktop {

class NumericDeck;
class NumericScrollArea;
class Waveform;

// What the replay view keeps of one visible channel of the open recording.
struct ReplayChannelData {
    // Every point of a recording in memory; for an archive only its first and
    // last point, which mark the channel's extent (curves come from the archive).
    std::vector<PlotPoint> points;
    std::vector<double> rawValues; // index-aligned with points; memory, physical channels only
    double minimum = 0.0;
    double maximum = 0.0;
    double zeroOffset = 0.0; // subtracted from every value shown
    std::uint8_t flags = 0;
};

struct ReplaySpectrumKey {
    std::uint64_t generation = 0;
    std::string channelId;
    double position = 0.0;
    int resolution = 0;
    bool valid = false;
};

struct ReplaySpectrumResult {
    std::shared_ptr<const ReplayArchive> archive;
    ReplaySpectrum spectrum;
};

// The replay page's widgets that its operations reach.
struct ReplayWidgets {
    QLabel* timestamp = nullptr;
    QWidget* loadBar = nullptr;
    QLabel* loadLabel = nullptr;
    QProgressBar* loadProgress = nullptr;
    QPushButton* loadCancel = nullptr;
    QPushButton* playPause = nullptr;
    QPushButton* home = nullptr;
    QPushButton* tare = nullptr;
    QPushButton* restore = nullptr;
    QComboBox* speed = nullptr;
    QPushButton* fullView = nullptr;
    QPushButton* clearSelection = nullptr;
    QPushButton* editDisplay = nullptr;
    QPushButton* editNumbers = nullptr;
    Waveform* waveform = nullptr;
    NumericDeck* numericDeck = nullptr;
    NumericScrollArea* numericArea = nullptr;
};

// State of the replay workspace (recording time axis, cursor, playback, spectrum).
struct ReplayViewState {
    std::map<std::string, ReplayChannelData> data;
    std::string channelId;
    // Points of the selected channel's entry; re-pointed whenever data or selection change.
    std::span<const PlotPoint> timeIndex;
    double position = 0.0;
    double anchor = 0.0;
    QElapsedTimer clock;
    bool cursorPlaced = false;
    bool resetPosition = false;
    bool wallClock = false;
    std::uint64_t generation = 0;
    QString loadedPath;
    SpectrumResolution spectrumResolution = SpectrumResolution::fastResponse;
    ReplaySpectrumKey spectrumKey;
    std::shared_ptr<const ReplayArchive> spectrumArchive;
    std::future<ReplaySpectrumResult> spectrumTask;
    QTimer* playbackTimer = nullptr;
    QTimer* spectrumTimer = nullptr;
    ReplayWidgets widgets;
};

} // namespace mirast::desktop
