#include "desktop/plots/plot_layout.h"

#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirast::desktop {

namespace {

constexpr qsizetype kMaxTitleLength = 64;
constexpr double kRectSlack = 1.000001;

QJsonValue member(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)); }

// An integer member that is missing, not a number or not whole reads as its default.
int readInteger(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = member(object, key);
    if (!value.isDouble()) return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number) return fallback;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(number);
}

double readNumber(const QJsonObject& object, const char* key, double fallback)
{
    const QJsonValue value = member(object, key);
    return value.isDouble() ? value.toDouble() : fallback;
}

bool readBool(const QJsonObject& object, const char* key, bool fallback)
{
    const QJsonValue value = member(object, key);
    return value.isBool() ? value.toBool() : fallback;
}

QString readString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key);
    return value.isString() ? value.toString() : QString();
}

std::optional<PlotOverlayRect> readRect(const QJsonObject& object)
{
    const PlotOverlayRect r{readNumber(object, "x", -1), readNumber(object, "y", -1), readNumber(object, "width", -1),
                            readNumber(object, "height", -1)};
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
    if (!finite || r.x < 0 || r.y < 0 || r.width < 0.01 || r.height < 0.01) return std::nullopt;
    if (r.x + r.width > kRectSlack || r.y + r.height > kRectSlack) return std::nullopt;
    return r;
}

bool validTitle(const QString& title) { return !title.trimmed().isEmpty() && title.size() <= kMaxTitleLength; }

bool validRange(double low, double high) { return std::isfinite(low) && std::isfinite(high) && low < high; }

const ChannelDescriptor* findDescriptor(const std::vector<ChannelDescriptor>& descriptors, const std::string& id)
{
    const auto it = std::find_if(descriptors.begin(), descriptors.end(), [&](const ChannelDescriptor& d) { return d.id == id; });
    return it == descriptors.end() ? nullptr : &*it;
}

// A colour stored in a layout is used only when it parses and is fully opaque.
std::optional<QColor> readColor(const QJsonValue& value)
{
    if (!value.isString()) return std::nullopt;
    const QColor color = QColor::fromString(value.toString());
    if (!color.isValid() || color.alpha() != 255) return std::nullopt;
    return color;
}

PlotAppearance readAppearance(const QJsonObject& object)
{
    PlotAppearance appearance;
    if (const auto background = readColor(member(object, "background"))) appearance.background = *background;
    const QJsonObject curves = member(object, "curves").toObject();
    for (auto it = curves.begin(); it != curves.end(); ++it) {
        if (const auto color = readColor(it.value())) appearance.curves[it.key().toStdString()] = *color;
    }
    return appearance;
}

enum class FrameRead { accepted, dropped, invalid };

// Device-computed ids and ids of channels that no longer exist (a deleted
// formula or filter) are skipped; the key of a stored layout covers every
// channel that is not calculated, so no other channel can be missing.
FrameRead readFrameChannels(const QJsonObject& object, const PlotLayoutScope& scope, PlotFrame& frame,
                            bool& vanished)
{
    bool skipped = false;
    for (const QJsonValue& element : member(object, "channels").toArray()) {
        std::string id = element.isString() ? element.toString().toStdString() : std::string();
        if (scope.omitted.contains(id)) {
            skipped = true;
            continue;
        }
        if (id.empty()) return FrameRead::invalid;
        if (!findDescriptor(scope.descriptors, id)) {
            skipped = vanished = true;
            continue;
        }
        frame.channels.push_back(std::move(id));
        // Neither a following frame nor a fixed one may hold more than the limit.
        if (frame.channels.size() > kMaxPlotChannels) return FrameRead::invalid;
    }
    frame.followSelection = readBool(object, "followSelection", false);
    if (skipped && frame.channels.empty() && !frame.followSelection) return FrameRead::dropped;
    if (frame.followSelection) {
        return scope.replayDeck || !frame.channels.empty() ? FrameRead::invalid : FrameRead::accepted;
    }
    return frame.channels.empty() ? FrameRead::invalid : FrameRead::accepted;
}

FrameRead readFrame(const QJsonObject& object, int version, const PlotLayoutScope& scope, PlotFrame& frame,
                    bool& vanished)
{
    frame.title = readString(object, "title");
    if (!validTitle(frame.title)) return FrameRead::invalid;
    // A hand-edited range is held to what the editor offers; one left empty
    // or reversed gives way to the automatic range instead of costing the layout.
    frame.low = std::clamp(readNumber(object, "low", -1), -kMaxPlotRangeMagnitude, kMaxPlotRangeMagnitude);
    frame.high = std::clamp(readNumber(object, "high", 1), -kMaxPlotRangeMagnitude, kMaxPlotRangeMagnitude);
    const bool rangeRefused = !validRange(frame.low, frame.high);
    if (rangeRefused) {
        frame.low = PlotFrame{}.low;
        frame.high = PlotFrame{}.high;
    }
    frame.displaySeconds = readNumber(object, "displaySeconds", 10);
    if (!std::isfinite(frame.displaySeconds) || frame.displaySeconds < 0.1 || frame.displaySeconds > 60) {
        return FrameRead::invalid;
    }
    frame.autoY = rangeRefused || readBool(object, "autoY", true);
    frame.autoX = readBool(object, "autoX", false);
    if (version == 2) {
        const auto rect = readRect(object);
        if (!rect) return FrameRead::invalid;
        frame.x = rect->x;
        frame.y = rect->y;
        frame.width = rect->width;
        frame.height = rect->height;
    }
    return readFrameChannels(object, scope, frame, vanished);
}

QJsonObject frameObject(const PlotFrame& frame)
{
    QJsonArray channels;
    for (const std::string& id : frame.channels) channels.append(QString::fromStdString(id));
    QJsonObject object{{QStringLiteral("title"), frame.title},   {QStringLiteral("channels"), channels},
                       {QStringLiteral("autoY"), frame.autoY},   {QStringLiteral("low"), frame.low},
                       {QStringLiteral("high"), frame.high},     {QStringLiteral("x"), frame.x},
                       {QStringLiteral("y"), frame.y},           {QStringLiteral("width"), frame.width},
                       {QStringLiteral("height"), frame.height}};
    if (!(frame.displaySeconds == 10.0) || frame.autoX) {
        object.insert(QStringLiteral("displaySeconds"), frame.displaySeconds);
        object.insert(QStringLiteral("autoX"), frame.autoX);
    }
    if (frame.followSelection) object.insert(QStringLiteral("followSelection"), true);
    return object;
}

// A frame made from one channel of a split frame is titled after that channel.
QString channelTitle(const PlotLayoutScope& scope, const std::string& id, const QString& fallback)
{
    const ChannelDescriptor* descriptor = findDescriptor(scope.descriptors, id);
    if (!descriptor) return fallback;
    const QString name = dataText(descriptor->name).left(kMaxTitleLength);
    // A blank name would make the whole configuration refuse itself.
    return name.trimmed().isEmpty() ? fallback : name;
}

std::vector<PlotFrame> splitFrame(const PlotFrame& frame, const PlotLayoutScope& scope)
{
    std::vector<PlotFrame> frames;
    for (const std::string& id : frame.channels) {
        PlotFrame part = frame;
        part.channels = {id};
        part.x = part.y = part.width = part.height = 0.0;
        part.title = channelTitle(scope, id, frame.title);
        frames.push_back(std::move(part));
    }
    return frames;
}

bool validFrame(const PlotFrame& frame, const PlotLayoutScope& scope)
{
    if (!validTitle(frame.title) || !validRange(frame.low, frame.high)) return false;
    if (frame.followSelection) return frame.channels.empty() && !scope.replayDeck;
    if (frame.channels.empty()) return false;
    return std::all_of(frame.channels.begin(), frame.channels.end(),
                       [&](const std::string& id) { return findDescriptor(scope.descriptors, id) != nullptr; });
}

// A frame without a rectangle of its own re-places them all: placed frames
// keep the rectangles of the smaller layout they came from (one frame covers
// the whole canvas), which the new frames would land on top of.
void placeDefault(std::vector<PlotFrame>& frames, int arrangement)
{
    const std::size_t n = frames.size();
    if (std::all_of(frames.begin(), frames.end(), [](const PlotFrame& frame) { return frame.placed(); })) return;
    for (std::size_t i = 0; i < n; ++i) {
        PlotFrame& frame = frames[i];
        if (arrangement == 1) {
            const double rows = std::ceil(n / 2.0);
            frame.x = i % 2 == 0 ? 0.0 : 0.505;
            frame.width = 0.495;
            frame.y = std::floor(i / 2.0) / rows;
            frame.height = 1.0 / rows - (n >= 3 ? 0.01 : 0.0);
        } else {
            frame.x = 0.0;
            frame.width = 1.0;
            frame.y = static_cast<double>(i) / n;
            frame.height = 1.0 / n - (n >= 2 ? 0.01 : 0.0);
        }
    }
}

} // namespace

PlotFrame defaultPlotFrame()
{
    PlotFrame frame;
    frame.title = uiText("时域波形");
    return frame;
}

QString plotLayoutKey(const std::vector<ChannelDescriptor>& descriptors)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ChannelDescriptor& d : descriptors) {
        if (d.calculated) continue;
        hash.addData(QByteArrayView(d.id.data(), static_cast<qsizetype>(d.id.size())));
        hash.addData(QByteArrayView("\n", 1));
    }
    return QStringLiteral("plotLayouts/") + QString::fromLatin1(hash.result().toHex());
}

std::size_t plotChannelCount(const std::vector<PlotFrame>& frames)
{
    std::set<std::string> ids;
    bool following = false;
    for (const PlotFrame& frame : frames) {
        ids.insert(frame.channels.begin(), frame.channels.end());
        following = following || frame.followSelection;
    }
    return ids.size() + (following ? 1 : 0);
}

QJsonObject plotLayoutObject(const std::vector<PlotFrame>& frames, int arrangement, const PlotOverlayRect& overlay,
                             const PlotAppearance& appearance)
{
    QJsonArray frameArray;
    for (const PlotFrame& frame : frames) frameArray.append(frameObject(frame));
    QJsonObject object{{QStringLiteral("version"), 2},
                       {QStringLiteral("layout"), QStringLiteral("free")},
                       {QStringLiteral("frames"), frameArray},
                       {QStringLiteral("arrangement"), arrangement},
                       {QStringLiteral("overlay"), QJsonObject{{QStringLiteral("x"), overlay.x},
                                                               {QStringLiteral("y"), overlay.y},
                                                               {QStringLiteral("width"), overlay.width},
                                                               {QStringLiteral("height"), overlay.height}}}};
    if (!appearance.curves.empty() || appearance.background != QColor(Qt::white)) {
        QJsonObject curves;
        for (const auto& [id, color] : appearance.curves) curves.insert(QString::fromStdString(id), color.name());
        object.insert(QStringLiteral("appearance"), QJsonObject{{QStringLiteral("curves"), curves},
                                                                {QStringLiteral("background"), appearance.background.name()}});
    }
    return object;
}

std::optional<PlotLayout> readPlotLayout(const QJsonObject& object, const PlotLayoutScope& scope)
{
    const int version = readInteger(object, "version", 1);
    if (version != 1 && version != 2) return std::nullopt;
    const QJsonArray entries = member(object, "frames").toArray();
    if (entries.isEmpty()) return std::nullopt;
    PlotLayout layout;
    layout.arrangement = readInteger(object, "arrangement", -1);
    if (layout.arrangement < 0 || layout.arrangement > 2) return std::nullopt;
    if (static_cast<std::size_t>(entries.size()) > kMaxPlotFrames) return std::nullopt;
    bool droppedFrame = false;
    for (const QJsonValue& entry : entries) {
        PlotFrame frame;
        const FrameRead read = readFrame(entry.toObject(), version, scope, frame, layout.vanishedChannels);
        if (read == FrameRead::invalid) return std::nullopt;
        if (read == FrameRead::accepted) layout.frames.push_back(std::move(frame));
        droppedFrame = droppedFrame || read == FrameRead::dropped;
    }
    if (droppedFrame) unplaceFrames(layout.frames);
    if (layout.frames.empty() || plotChannelCount(layout.frames) > kMaxPlotChannels) return std::nullopt;
    if (layout.arrangement != kOverlayArrangement && layout.frames.size() == 1 &&
        layout.frames.front().channels.size() > kMaxSeparateFrameChannels) {
        return std::nullopt;
    }
    if (object.contains(QLatin1String("overlay"))) {
        const auto overlay = readRect(member(object, "overlay").toObject());
        if (!overlay) return std::nullopt;
        layout.overlay = *overlay;
    }
    layout.appearance = readAppearance(member(object, "appearance").toObject());
    return layout;
}

std::optional<std::vector<PlotFrame>> preparePlotFrames(std::vector<PlotFrame> frames, int arrangement,
                                                        const PlotLayoutScope& scope)
{
    if (frames.empty() || frames.size() > kMaxPlotFrames || arrangement < 0 || arrangement > 2) return std::nullopt;
    if (frames.size() == 1 && arrangement != kOverlayArrangement) {
        const std::size_t count = frames.front().channels.size();
        if (count > kMaxSeparateFrameChannels) return std::nullopt;
        if (count >= 2) frames = splitFrame(frames.front(), scope);
    }
    for (const PlotFrame& frame : frames) {
        if (!validFrame(frame, scope)) return std::nullopt;
    }
    if (plotChannelCount(frames) > kMaxPlotChannels) return std::nullopt;
    placeDefault(frames, arrangement);
    return frames;
}

void stackUnplacedFrames(std::vector<PlotFrame>& frames) { placeDefault(frames, 0); }

void unplaceFrames(std::vector<PlotFrame>& frames)
{
    for (PlotFrame& frame : frames) frame.x = frame.y = frame.width = frame.height = 0.0;
}

} // namespace mirast::desktop
