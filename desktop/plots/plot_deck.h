#pragma once

#include "core/channel_descriptor.h"
#include "desktop/plots/plot_frame.h"
#include "desktop/plots/plot_layout.h"
#include "desktop/plots/waveform.h"
#include "engine/engine_snapshot.h"
#include "engine/plot_series.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QScrollArea;

namespace mirast::desktop {

class PlotCanvas;

// The time-domain plots of one workspace as freely placed frames. The live
// deck remembers one layout per channel set in the settings store; the
// replay deck takes its layout from the recording.
class PlotDeck : public QWidget {
    Q_OBJECT

public:
    struct View {
        Waveform* waveform = nullptr;
        std::vector<std::string> channels;
        std::size_t frozenIndex = 6; // entry of frozenSpans last rendered while frozen; 6 = none
    };

    static constexpr std::array<double, 6> frozenSpans{0.25, 1, 5, 20, 60, 0};

    PlotDeck(Waveform* liveWaveform, QWidget* parent, bool replayDeck);
    ~PlotDeck() override;

    // Calculated channels that exist but are switched off: their frames stay
    // and say so until they are switched on again. Set before setChannels.
    void setSwitchedOffChannels(std::set<std::string> ids);
    void setChannels(std::vector<ChannelDescriptor> channels, std::string selectedId);
    bool restoreConfiguration(const QJsonObject& layout);
    void setConfiguration(std::vector<PlotFrame> frames, int arrangement, std::optional<PlotAppearance> appearance);
    QJsonObject configuration(bool resolveFollowing) const;
    void save() const;
    // Takes deleted channels out of a customized layout and stores what is left;
    // frames left without channels go.
    void dropChannels(const std::set<std::string>& ids);
    std::vector<std::string> channelsFor(const PlotFrame& frame) const;
    std::vector<std::string> visibleChannels() const;

    void selectChannel(const std::string& id);
    void setSnapshot(const EngineSnapshot& snapshot);
    std::vector<PlotRequest> plotRequests() const;
    void freeze(std::vector<EngineSnapshot> snapshots);
    void unfreeze();
    std::vector<std::pair<Waveform*, std::vector<std::string>>> replayViews() const;
    void setLayoutLocked(bool locked);
    void setEmptyHint(const QString& hint);
    void setDisplayLabel(const QString& label);
    void applyTheme();

    const std::vector<PlotFrame>& frames() const { return frames_; }
    const PlotAppearance& appearance() const { return appearance_; }
    int arrangement() const { return arrangement_; }
    bool replayDeck() const { return replayDeck_; }
    const std::vector<View>& views() const { return views_; }
    const std::string& selectedChannel() const { return selectedChannel_; }
    const QString& layoutKey() const { return layoutKey_; }
    bool customized() const { return customized_; }
    bool frozen() const { return frozenEnd_.has_value(); }
    const PlotOverlayRect& overlay() const { return overlay_; }
    PlotCanvas* canvas() const { return canvas_; }

    // Tall enough for the tallest frame to be seen whole; the deck scrolls
    // to the others.
    QSize minimumSizeHint() const override;

signals:
    void configurationChanged();
    void plotRangesChanged();
    void editRequested(int frame);
    void channelActivated(QString channelId);

private:
    PlotLayoutScope scope() const;
    void resetToDefaultFrame();
    void restoreSaved();
    void pruneFrames();
    void applyFrames(std::vector<PlotFrame> frames, int arrangement, std::optional<PlotAppearance> appearance,
                     bool store = true);

    void rebuild();
    std::vector<PlotFrame> framesToBuild() const;
    void buildFrame(const PlotFrame& frame, int index, int count);
    void prepareWaveform(Waveform* waveform, const PlotFrame& frame, int index);
    void giveDisplayLabel(Waveform* waveform);
    void giveEmptyHint(Waveform* waveform, const std::vector<std::string>& channels);
    std::vector<std::string> switchedOn(std::vector<std::string> ids) const;
    void renderSnapshot(const EngineSnapshot& snapshot, Waveform* filter);
    // One shared copy per series of the snapshot, whatever the number of frames showing it.
    using SharedSeries = std::unordered_map<const std::vector<PlotPoint>*, SharedPlotPoints>;
    Waveform::Trace buildTrace(std::size_t index, const ChannelSnapshot* channel, double span, double& batch,
                               SharedSeries& shared) const;
    void renderFrozen();
    void updateFrameControls(std::size_t index);
    void onLayoutChanged();
    std::vector<Waveform*> allWaveforms() const;

    Waveform* liveWaveform_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    PlotCanvas* canvas_ = nullptr;
    std::vector<View> views_;
    std::optional<double> frozenEnd_;
    std::vector<EngineSnapshot> frozenSnapshots_;
    std::vector<PlotFrame> frames_;
    PlotAppearance appearance_;
    std::vector<ChannelDescriptor> descriptors_;
    std::set<std::string> omittedChannels_;
    std::set<std::string> switchedOff_;
    std::string selectedChannel_;
    QString layoutKey_;
    QString displayLabel_;
    QString emptyHint_;
    bool customized_ = false;
    bool syncing_ = false;
    int arrangement_ = 0;
    bool replayDeck_ = false;
    bool layoutLocked_ = false;
    PlotOverlayRect overlay_;
};

} // namespace mirast::desktop
