#pragma once

#include "core/channel_descriptor.h"
#include "desktop/plots/plot_frame.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirast::desktop {

// Normalized rectangle of the single frame in overlay arrangement.
struct PlotOverlayRect {
    double x = 0.0;
    double y = 0.0;
    double width = 1.0;
    double height = 1.0;

    friend bool operator==(const PlotOverlayRect&, const PlotOverlayRect&) = default;
};

// What a layout is checked against: the deck's channels, the device-computed
// ids it left out, and whether it is the replay deck. Ids of calculated
// channels switched off for now are taken as known: their frames wait for them.
struct PlotLayoutScope {
    const std::vector<ChannelDescriptor>& descriptors;
    const std::set<std::string>& omitted;
    bool replayDeck = false;
    const std::set<std::string>* switchedOff = nullptr;

    bool knows(const std::string& id) const;
};

// A layout read back from its JSON object, checked whole.
struct PlotLayout {
    std::vector<PlotFrame> frames;
    int arrangement = 0;
    PlotOverlayRect overlay;
    PlotAppearance appearance;
    // Some ids named channels that no longer exist and were left out.
    bool vanishedChannels = false;
};

inline constexpr std::size_t kMaxPlotFrames = 8;
inline constexpr std::size_t kMaxPlotChannels = 16;
inline constexpr std::size_t kMaxSeparateFrameChannels = 8;
inline constexpr int kOverlayArrangement = 2;
// The largest magnitude of a fixed value range, in the editor and in a stored layout.
inline constexpr double kMaxPlotRangeMagnitude = 1e15;

// A title the program gave a frame ("时域波形", "曲线框 3") in whatever
// language it was stored, in the window's language; any other title as it is.
QString plotTitleInWindowLanguage(const QString& title);

// "plotLayouts/" + SHA-256 of the ids of the non-calculated channels, each
// followed by a line feed.
QString plotLayoutKey(const std::vector<ChannelDescriptor>& descriptors);

// Distinct ids over all frames, plus one when some frame follows the selection.
std::size_t plotChannelCount(const std::vector<PlotFrame>& frames);

QJsonObject plotLayoutObject(const std::vector<PlotFrame>& frames, int arrangement, const PlotOverlayRect& overlay,
                             const PlotAppearance& appearance);

// The layout of a stored object, or nothing when any check fails. Stored
// layouts are untrusted: every member is read with its default and checked.
std::optional<PlotLayout> readPlotLayout(const QJsonObject& object, const PlotLayoutScope& scope);

// Splits a single multi-channel frame into one frame per channel, checks every
// frame and the channel limit, and places the frames that are not placed.
// Nothing when the configuration is refused.
std::optional<std::vector<PlotFrame>> preparePlotFrames(std::vector<PlotFrame> frames, int arrangement,
                                                        const PlotLayoutScope& scope);

// Places the frames that are not placed: all of them by the default rule when
// none is placed, else below the placed ones, which keep their sizes relative
// to each other and give up room to the new ones.
void stackUnplacedFrames(std::vector<PlotFrame>& frames);

// Takes the frames marked in `gone` out of the layout. The room a frame leaves
// goes to the frames left, each growing by the same share, so that no empty
// band remains where it was and the frames keep their sizes relative to each
// other.
void dropFrames(std::vector<PlotFrame>& frames, const std::vector<bool>& gone);

} // namespace mirast::desktop
