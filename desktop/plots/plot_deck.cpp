/*
 * Holds which plot frames a workspace shows and which channels they draw, and keeps that layout in
 * the settings. setChannels is the main entry: it picks the plottable channels, loads the layout
 * kept for that set, prunes it and rebuilds the views. A layout handed in from outside is checked
 * first and then goes through applyFrames, which rebuilds, stores if asked to and signals. The
 * shared state is frames_, which must not become empty, the selected channel, and customized_,
 * which tells a layout of the user's own from a default that follows the selection.
 */
#include "desktop/plots/plot_deck.h"

#include "desktop/foundation/i18n.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/waveform.h"

#include <QJsonDocument>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace mirast::desktop {

namespace {

const QString kOrganisation = QStringLiteral("MIRAST");
const QString kApplication = QStringLiteral("MirastMeasurement");

} // namespace

PlotDeck::PlotDeck(Waveform* liveWaveform, QWidget* parent, bool replayDeck)
    : QWidget(parent), liveWaveform_(liveWaveform), replayDeck_(replayDeck)
{
    setObjectName(QStringLiteral("plotDeck"));
    displayLabel_ = uiText("实时值");
    liveWaveform_->setBufferedScrolling(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("plotScrollArea"));
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scrollArea_, 1);
    // Connected once here because the live waveform survives rebuilds as view 0; prepareWaveform
    // makes this connection only for the later waveforms.
    connect(liveWaveform_, &Waveform::displayControlsChanged, this, [this] { updateFrameControls(0); });
    frames_ = {defaultPlotFrame()};
    rebuild();
}

PlotDeck::~PlotDeck() = default;

PlotLayoutScope PlotDeck::scope() const
{
    // The switched-off set goes in by address, so a scope is for use within a call and must not
    // outlive the deck.
    return PlotLayoutScope{descriptors_, omittedChannels_, replayDeck_, &switchedOff_};
}

void PlotDeck::setSwitchedOffChannels(std::set<std::string> ids) { switchedOff_ = std::move(ids); }

std::vector<std::string> PlotDeck::switchedOn(std::vector<std::string> ids) const
{
    std::erase_if(ids, [this](const std::string& id) { return switchedOff_.contains(id); });
    return ids;
}

// Changes only the frame list, the arrangement and the customized flag; rebuilding, storing and
// signalling are left to the caller.
void PlotDeck::resetToDefaultFrame()
{
    PlotFrame frame = defaultPlotFrame();
    if (!selectedChannel_.empty()) frame.channels = {selectedChannel_};
    frames_ = {std::move(frame)};
    arrangement_ = 0;
    customized_ = false;
}

void PlotDeck::setChannels(std::vector<ChannelDescriptor> channels, std::string selectedId)
{
    omittedChannels_.clear();
    descriptors_.clear();
    for (ChannelDescriptor& channel : channels) {
        if (channel.deviceCalculated) {
            omittedChannels_.insert(channel.id);
        } else {
            descriptors_.push_back(std::move(channel));
        }
    }
    // An omitted channel cannot stay selected: the first plottable one takes over, or none if the
    // list is empty.
    if (omittedChannels_.contains(selectedId)) selectedId = descriptors_.empty() ? std::string() : descriptors_.front().id;
    selectedChannel_ = std::move(selectedId);
    const QString key = plotLayoutKey(descriptors_);
    // The same channel set keeps the frames as they are. The new key is stored before
    // restoreSaved, which looks the layout up under it.
    if (key != layoutKey_) {
        layoutKey_ = key;
        appearance_ = PlotAppearance{};
        resetToDefaultFrame();
        if (!replayDeck_) restoreSaved();
    }
    pruneFrames();
    if (plotChannelCount(frames_) > kMaxPlotChannels) resetToDefaultFrame();
    if (!customized_) frames_.front().channels = selectedChannel_.empty() ? std::vector<std::string>{}
                                                                          : std::vector<std::string>{selectedChannel_};
    rebuild();
    emit configurationChanged();
}

// The stored value is untrusted: anything that is not a JSON object, or an
// object that fails a check, leaves the default frame.
void PlotDeck::restoreSaved()
{
    // A missing entry gives empty bytes, these parse to a null document, and its object is empty,
    // so the default frame stays.
    const QByteArray bytes = QSettings(kOrganisation, kApplication).value(layoutKey_).toByteArray();
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    if (!object.isEmpty()) restoreConfiguration(object);
}

// A frame whose channels are all gone for good shows no other channel under
// its title: it goes, and the others share out its room. Nothing is stored, as
// a channel missing now may come back (its formula failed to restore).
void PlotDeck::pruneFrames()
{
    std::set<std::string> known;
    for (const ChannelDescriptor& d : descriptors_) known.insert(d.id);
    std::vector<bool> gone;
    for (PlotFrame& frame : frames_) {
        const auto erased = std::erase_if(
            frame.channels, [&](const std::string& id) { return !known.contains(id) && !switchedOff_.contains(id); });
        // The erased count separates a frame that just lost its last channel from one that was
        // empty before, which stays.
        gone.push_back(customized_ && erased > 0 && frame.channels.empty() && !frame.followSelection);
    }
    // all_of is true for an empty list as well, so even then a default frame is put in.
    if (std::all_of(gone.begin(), gone.end(), [](bool g) { return g; })) {
        resetToDefaultFrame();
    } else {
        dropFrames(frames_, gone);
    }
    for (PlotFrame& frame : frames_) {
        if (!frame.followSelection && frame.channels.empty() && !selectedChannel_.empty()) {
            frame.channels = {selectedChannel_};
        }
    }
}

bool PlotDeck::restoreConfiguration(const QJsonObject& layout)
{
    // Both checks come before any member changes, so a false return leaves the deck as it was.
    const auto read = readPlotLayout(layout, scope());
    if (!read) return false;
    auto frames = preparePlotFrames(read->frames, read->arrangement, scope());
    if (!frames) return false;
    overlay_ = read->overlay;
    // A channel missing now may only be unavailable for a while (its formula
    // failed to restore); the stored layout keeps it until the user changes it.
    applyFrames(std::move(*frames), read->arrangement, read->appearance, !read->vanishedChannels);
    return true;
}

void PlotDeck::setConfiguration(std::vector<PlotFrame> frames, int arrangement, std::optional<PlotAppearance> appearance)
{
    auto prepared = preparePlotFrames(std::move(frames), arrangement, scope());
    if (prepared) applyFrames(std::move(*prepared), arrangement, std::move(appearance));
}

void PlotDeck::applyFrames(std::vector<PlotFrame> frames, int arrangement, std::optional<PlotAppearance> appearance,
                           bool store)
{
    frames_ = std::move(frames);
    if (appearance) appearance_ = std::move(*appearance);
    // Arrangement 1 only chose the two-column placement.
    arrangement_ = arrangement == kOverlayArrangement ? kOverlayArrangement : 0;
    customized_ = true;
    // Rebuilding comes before storing because it passes frames_ through stackUnplacedFrames, and
    // save writes the list as it is after that.
    rebuild();
    if (store) save();
    emit configurationChanged();
}

void PlotDeck::dropChannels(const std::set<std::string>& ids)
{
    if (!customized_) return;
    // With frames {a, b} and {b}, dropping b gives gone = {false, true}: the first keeps a and the
    // second goes.
    std::vector<bool> gone;
    bool dropped = false;
    for (PlotFrame& frame : frames_) {
        const auto erased = std::erase_if(frame.channels, [&](const std::string& id) { return ids.contains(id); });
        dropped = dropped || erased > 0;
        // A frame that showed nothing but deleted channels goes with them.
        gone.push_back(erased > 0 && frame.channels.empty() && !frame.followSelection);
    }
    if (!dropped) return;
    if (std::all_of(gone.begin(), gone.end(), [](bool g) { return g; })) {
        // Cleared before the reset, which would otherwise put the deleted channel into the default
        // frame.
        if (ids.contains(selectedChannel_)) selectedChannel_.clear();
        resetToDefaultFrame();
    } else {
        dropFrames(frames_, gone);
        save();
    }
    rebuild();
    emit configurationChanged();
}

QJsonObject PlotDeck::configuration(bool resolveFollowing) const
{
    std::vector<PlotFrame> frames = frames_;
    // Resolving writes the currently selected channel into the copies of following frames, so the
    // result no longer depends on the selection; frames_ itself stays unchanged.
    if (resolveFollowing) {
        for (PlotFrame& frame : frames) {
            if (!frame.followSelection) continue;
            frame.channels = channelsFor(frame);
            frame.followSelection = false;
        }
    }
    return plotLayoutObject(frames, arrangement_, overlay_, appearance_);
}

void PlotDeck::save() const
{
    if (replayDeck_ || layoutKey_.isEmpty()) return;
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(layoutKey_, QJsonDocument(configuration(false)).toJson(QJsonDocument::Compact));
}

std::vector<std::string> PlotDeck::channelsFor(const PlotFrame& frame) const
{
    if (!frame.followSelection) return frame.channels;
    if (selectedChannel_.empty()) return {};
    return {selectedChannel_};
}

std::vector<std::string> PlotDeck::visibleChannels() const
{
    std::vector<std::string> ids;
    for (const PlotFrame& frame : frames_) {
        const auto shown = switchedOn(channelsFor(frame));
        ids.insert(ids.end(), shown.begin(), shown.end());
    }
    // renderSnapshot searches this list by bisection, so it has to stay sorted.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void PlotDeck::selectChannel(const std::string& id)
{
    if (omittedChannels_.contains(id) || id == selectedChannel_) return;
    selectedChannel_ = id;
    if (!customized_) frames_.front().channels = {id};
    const auto overlayChannels = arrangement_ == kOverlayArrangement ? visibleChannels() : std::vector<std::string>{};
    bool changed = false;
    for (std::size_t i = 0; i < views_.size(); ++i) {
        auto shown = arrangement_ == kOverlayArrangement ? overlayChannels
                                                         : (i < frames_.size() ? channelsFor(frames_[i]) : views_[i].channels);
        if (shown == views_[i].channels) continue;
        views_[i].channels = std::move(shown);
        changed = true;
    }
    if (!changed) return;
    // 6 matches no span, so renderFrozen draws these views again instead of skipping them as
    // already drawn.
    for (View& view : views_) view.frozenIndex = 6;
    if (frozen()) renderFrozen();
    emit configurationChanged();
}

std::vector<PlotRequest> PlotDeck::plotRequests() const
{
    std::vector<PlotRequest> requests;
    requests.reserve(views_.size());
    for (const View& view : views_) {
        // A span of 0 stands for automatic X. renderSnapshot compares a series' window with this
        // same value for equality, so both must compute it alike.
        requests.push_back(
            PlotRequest{switchedOn(view.channels), view.waveform->autoX() ? 0.0 : view.waveform->displaySeconds()});
    }
    return requests;
}

// Unlike plotRequests this keeps switched-off channels. The waveforms stay owned by the widget
// tree, and those after the first go with the next rebuild.
std::vector<std::pair<Waveform*, std::vector<std::string>>> PlotDeck::replayViews() const
{
    std::vector<std::pair<Waveform*, std::vector<std::string>>> result;
    result.reserve(views_.size());
    for (const View& view : views_) result.emplace_back(view.waveform, view.channels);
    return result;
}

} // namespace mirast::desktop
