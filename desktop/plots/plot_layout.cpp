/*
 * Turns stored JSON into plot frames and back, checks frame lists, and works out where frames
 * stand on a canvas measured in fractions from 0 to 1. readPlotLayout reads frame by frame,
 * refuses the whole layout on a bad entry, and lets dropFrames remove frames whose channels were
 * all skipped. preparePlotFrames checks an edited list and then gives rectangles to frames that
 * have none. Placement comes in two directions: placeDefault makes room for new frames, while
 * shareOutRoom hands a removed frame's room to those that remain. PlotLayoutScope supplies the
 * known channels to both reading and checking, and the functions share no mutable state.
 */
#include "desktop/plots/plot_layout.h"

#include "desktop/foundation/catalog_translator.h"
#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirast::desktop {

namespace {

// Counted in QString units, that is UTF-16 code units, so a character outside the basic plane uses
// two of the 64.
constexpr qsizetype kMaxTitleLength = 64;
// Sums such as x plus width can land a hair above 1 after rounding, and a strict comparison with 1
// would then refuse a frame that reaches the canvas edge.
constexpr double kRectSlack = 1.000001;

QJsonValue member(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)); }

// An integer member that is missing, not a number or not whole reads as its default.
int readInteger(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = member(object, key);
    if (!value.isDouble()) return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number) return fallback;
    // The range has to be checked before the cast, because converting a double that int cannot
    // hold is undefined behaviour.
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
    // A missing or non-numeric member reads as -1 and so fails the tests below; a rectangle is
    // taken whole or not at all.
    const PlotOverlayRect r{readNumber(object, "x", -1), readNumber(object, "y", -1), readNumber(object, "width", -1),
                            readNumber(object, "height", -1)};
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
    if (!finite || r.x < 0 || r.y < 0 || r.width < 0.01 || r.height < 0.01) return std::nullopt;
    if (r.x + r.width > kRectSlack || r.y + r.height > kRectSlack) return std::nullopt;
    return r;
}

bool validTitle(const QString& title) { return !title.trimmed().isEmpty() && title.size() <= kMaxTitleLength; }

// Equal bounds are refused as well, so an accepted range has a height above zero.
bool validRange(double low, double high) { return std::isfinite(low) && std::isfinite(high) && low < high; }

// The result points into the caller's vector and holds only until that vector changes; null means
// the id is not there.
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

// Bad colours are passed over one by one and leave the default in place, so appearance can never
// cost the user the layout. Curve ids are not checked against the known channels.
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

// An invalid frame makes readPlotLayout refuse the whole layout. A dropped one is still collected
// there and removed afterwards, so that its rectangle can go to its neighbours.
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
        // Omitted ids are tested before unknown ones, so they are skipped without setting
        // vanished, which reports only ids the scope does not know.
        if (scope.omitted.contains(id)) {
            skipped = true;
            continue;
        }
        if (id.empty()) return FrameRead::invalid;
        if (!scope.knows(id)) {
            skipped = vanished = true;
            continue;
        }
        frame.channels.push_back(std::move(id));
        // Neither a following frame nor a fixed one may hold more than the limit.
        if (frame.channels.size() > kMaxPlotChannels) return FrameRead::invalid;
    }
    frame.followSelection = readBool(object, "followSelection", false);
    // Only a frame emptied by skipping is dropped. One stored with no channels at all skipped
    // nothing, and falls through to invalid unless it follows the selection.
    if (skipped && frame.channels.empty() && !frame.followSelection) return FrameRead::dropped;
    if (frame.followSelection) {
        // A following frame takes its channels from the selection, so a stored list of known
        // channels contradicts it, and a replay deck accepts no such frame. validFrame applies the
        // same rule to edited frames.
        return scope.replayDeck || !frame.channels.empty() ? FrameRead::invalid : FrameRead::accepted;
    }
    return frame.channels.empty() ? FrameRead::invalid : FrameRead::accepted;
}

FrameRead readFrame(const QJsonObject& object, int version, const PlotLayoutScope& scope, PlotFrame& frame,
                    bool& vanished)
{
    // The title is translated before its length is checked, so the limit applies to the text that
    // will be shown.
    frame.title = plotTitleInWindowLanguage(readString(object, "title"));
    if (!validTitle(frame.title)) return FrameRead::invalid;
    // A hand-edited range is held to what the editor offers; one left empty
    // or reversed gives way to the automatic range instead of costing the layout.
    frame.low = std::clamp(readNumber(object, "low", -1), -kMaxPlotRangeMagnitude, kMaxPlotRangeMagnitude);
    frame.high = std::clamp(readNumber(object, "high", 1), -kMaxPlotRangeMagnitude, kMaxPlotRangeMagnitude);
    // The defaults can clash with a stored bound: a low of 2 with no high reads as 2 to 1, which
    // is refused. The frame then gets PlotFrame's own range, and autoY is forced on below whatever
    // the file says.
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
    // Version 1 rectangles are not read, so such a frame keeps the rectangle a new PlotFrame
    // starts with. In version 2 a missing or bad rectangle refuses the layout.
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
    // Both members are written as soon as one differs from what readFrame assumes when they are
    // missing, 10 seconds and false. Changing a default here or there alone would alter layouts
    // that were stored without them.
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
    // Cutting to the title limit keeps a long channel name from failing validTitle later.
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
        // The zero rectangle marks the part as not yet placed, so that placeDefault lays the parts
        // out; with the copied rectangle they would all lie on top of each other. Range and time
        // settings are kept from the split frame.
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
                       [&](const std::string& id) { return scope.knows(id); });
}

void placeByDefaultRule(std::vector<PlotFrame>& frames, int arrangement)
{
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        PlotFrame& frame = frames[i];
        // Arrangement 1 fills two columns row by row. With three frames there are two rows, and
        // the third frame gets x 0, y 0.5 and height 0.5 - 0.01 = 0.49. Other values stack
        // full-width rows: with four frames the second starts at 0.25 and is 0.24 high. The gap is
        // taken off only when there is more than one row.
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

constexpr double kFrameGap = 0.01;
constexpr double kMinFrameFraction = 0.01;
// Edges closer than this count as one: rectangles come back from pixels.
constexpr double kEdgeTolerance = 0.002;

// New frames go below the placed ones, each as tall as the placed ones are on
// average and as wide as all of them; then everything shrinks by one factor
// so that the layout keeps its extent.
void placeBelow(std::vector<PlotFrame>& frames)
{
    // At least one frame must be placed, or the average height divides by zero; placeDefault sees
    // to that. With one frame over the full height and one new frame, the scale is 1 / (1 + 1.01)
    // = 0.4975: the old frame shrinks to that height and the new one starts at 1.01 * 0.4975 =
    // 0.5025, ending at 1.
    double top = 1.0, bottom = 0.0, left = 1.0, right = 0.0, heights = 0.0;
    std::size_t placed = 0;
    for (const PlotFrame& frame : frames) {
        if (!frame.placed()) continue;
        top = std::min(top, frame.y);
        bottom = std::max(bottom, frame.y + frame.height);
        left = std::min(left, frame.x);
        right = std::max(right, frame.x + frame.width);
        heights += frame.height;
        ++placed;
    }
    const double height = heights / static_cast<double>(placed);
    const auto added = static_cast<double>(frames.size() - placed);
    const double scale = (bottom - top) / (bottom + added * (kFrameGap + height) - top);
    double next = bottom + kFrameGap;
    for (PlotFrame& frame : frames) {
        if (!frame.placed()) {
            frame.x = left;
            frame.width = right - left;
            frame.y = next;
            frame.height = height;
            next += height + kFrameGap;
        }
        // Old and new frames pass through the same scaling, so their order and proportions
        // survive. The minimum height can push a very thin frame past its scaled end, and the
        // outer limit keeps it on the canvas.
        frame.y = top + (frame.y - top) * scale;
        frame.height = std::min(std::max(frame.height * scale, kMinFrameFraction), 1.0 - frame.y);
    }
}

// Frames without a rectangle of their own: as the first frames they get the
// default places; added to placed ones they take room from them, instead of
// landing on a first frame that covers the whole canvas.
void placeDefault(std::vector<PlotFrame>& frames, int arrangement)
{
    const auto placed = std::count_if(frames.begin(), frames.end(), [](const PlotFrame& f) { return f.placed(); });
    // Nothing moves when each frame has a rectangle, which also covers an empty list.
    if (placed == static_cast<std::ptrdiff_t>(frames.size())) return;
    // In arrangement 1 a single unplaced frame is enough to lay out the whole grid anew, replacing
    // the rectangles of the placed frames too.
    if (placed == 0 || arrangement == 1) {
        placeByDefaultRule(frames, arrangement);
    } else {
        placeBelow(frames);
    }
}

struct Span {
    double start = 0.0;
    double end = 0.0;
};

enum class Axis { vertical, horizontal };

Span spanOf(const PlotFrame& frame, Axis axis)
{
    return axis == Axis::vertical ? Span{frame.y, frame.y + frame.height} : Span{frame.x, frame.x + frame.width};
}

void setSpan(PlotFrame& frame, Axis axis, Span span)
{
    // The length is held to the minimum first and to the canvas edge second, so near the edge a
    // frame may end up below the minimum.
    const double length = std::max(span.end - span.start, kMinFrameFraction);
    if (axis == Axis::vertical) {
        frame.y = span.start;
        frame.height = std::min(length, 1.0 - span.start);
    } else {
        frame.x = span.start;
        frame.width = std::min(length, 1.0 - span.start);
    }
}

// The stretches along one axis that the gone frame held and no member holds,
// each with the blank beside it, less one gap where members stand on both sides.
std::vector<Span> roomLeft(Span gone, const std::vector<Span>& members, Span extent)
{
    // Sorting by start lets one sweep find the blanks, and reached keeps the furthest end so far,
    // so overlapping members open no false blank between them.
    std::vector<Span> held = members;
    std::sort(held.begin(), held.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> blanks;
    double reached = extent.start;
    for (const Span& span : held) {
        if (span.start > reached + kEdgeTolerance) blanks.push_back({reached, span.start});
        reached = std::max(reached, span.end);
    }
    if (extent.end > reached + kEdgeTolerance) blanks.push_back({reached, extent.end});
    std::vector<Span> room;
    for (const Span& blank : blanks) {
        // Blanks that the gone frame did not reach into are left alone; they were there before it
        // went.
        if (std::min(blank.end, gone.end) - std::max(blank.start, gone.start) <= kEdgeTolerance) continue;
        // With members at 0 to 0.32 and 0.67 to 1 and the gone frame at 0.33 to 0.66, the blank is
        // 0.32 to 0.67. It has members on both sides, so one gap of 0.01 stays and the room is
        // 0.33 to 0.67. A blank touching the end of the extent is given up whole.
        const bool inside = blank.start > extent.start + kEdgeTolerance && blank.end < extent.end - kEdgeTolerance;
        const double before = std::max(0.0, gone.start - blank.start);
        const double after = std::max(0.0, blank.end - gone.end);
        const double gap = inside ? std::min(before, after) : 0.0;
        room.push_back({blank.start + gap, blank.end});
    }
    return room;
}

// Closes the room along one axis for the chosen members and stretches them
// back over the extent they and the gone frame had; false when there is no
// room to close.
bool closeRoom(std::vector<PlotFrame>& frames, const std::vector<std::size_t>& members, const PlotFrame& gone,
               Axis axis)
{
    if (members.empty()) return false;
    std::vector<Span> spans;
    Span extent = spanOf(gone, axis);
    for (std::size_t i : members) {
        spans.push_back(spanOf(frames[i], axis));
        extent.start = std::min(extent.start, spans.back().start);
        extent.end = std::max(extent.end, spans.back().end);
    }
    const std::vector<Span> room = roomLeft(spanOf(gone, axis), spans, extent);
    double total = 0.0;
    for (const Span& span : room) total += span.end - span.start;
    const double kept = extent.end - extent.start - total;
    // The second test also protects the division below: members that hold almost nothing along
    // this axis cannot be stretched. The frames are still unchanged when this returns false, so
    // callers can go on to try another axis or group.
    if (total <= kEdgeTolerance || kept <= kEdgeTolerance) return false;
    const double stretch = (extent.end - extent.start) / kept;
    // Maps an old edge to its new place by removing the room that ends before it and stretching
    // the rest. For members at 0 to 0.32 and 0.67 to 1 with room 0.33 to 0.67, kept is 0.66 and
    // stretch 1.515: the edge 0.32 goes to 0.485, 0.67 goes to 0.33 * 1.515 = 0.5, and 1 stays at
    // 1.
    const auto moved = [&](double at) {
        double before = 0.0;
        for (const Span& span : room)
            if (span.end <= at + kEdgeTolerance) before += span.end - span.start;
        return extent.start + (at - extent.start - before) * stretch;
    };
    for (std::size_t k = 0; k < members.size(); ++k)
        setSpan(frames[members[k]], axis, {moved(spans[k].start), moved(spans[k].end)});
    return true;
}

bool within(Span inner, Span outer)
{
    return inner.start >= outer.start - kEdgeTolerance && inner.end <= outer.end + kEdgeTolerance;
}

bool overlaps(Span a, Span b) { return std::min(a.end, b.end) - std::max(a.start, b.start) > kEdgeTolerance; }

// The room of a gone frame goes first to a band across the whole canvas (the
// frames above and below, or left and right, move together); else to the
// frames of its own row, or of its own column, that stand nowhere else.
void shareOutRoom(std::vector<PlotFrame>& frames, const PlotFrame& gone)
{
    // Frames without a rectangle take no part, as their coordinates say nothing about the canvas.
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].placed()) all.push_back(i);
    if (closeRoom(frames, all, gone, Axis::vertical) || closeRoom(frames, all, gone, Axis::horizontal)) return;
    // The first pass collects the row of the gone frame and widens it, the second its column and
    // heightens it. In a grid of two by two without its top right frame, the top left one goes
    // from a width of 0.495 to 1. If neither pass succeeds the hole stays.
    for (const Axis across : {Axis::vertical, Axis::horizontal}) {
        const Axis along = across == Axis::vertical ? Axis::horizontal : Axis::vertical;
        std::vector<std::size_t> line;
        bool alone = true;
        for (std::size_t i : all) {
            if (!overlaps(spanOf(frames[i], across), spanOf(gone, across))) continue;
            line.push_back(i);
            // A frame that reaches beyond the row or column rules the group out, because
            // stretching it would push it over frames in the neighbouring rows or columns.
            alone = alone && within(spanOf(frames[i], across), spanOf(gone, across));
        }
        if (alone && closeRoom(frames, line, gone, along)) return;
    }
}

} // namespace

bool PlotLayoutScope::knows(const std::string& id) const
{
    // Switched-off channels count as known, so frames that show them are kept; the set is optional
    // and may be null.
    return findDescriptor(descriptors, id) != nullptr || (switchedOff != nullptr && switchedOff->contains(id));
}

PlotFrame defaultPlotFrame()
{
    PlotFrame frame;
    frame.title = uiText("时域波形");
    return frame;
}

// Only titles that match a built-in one in some language are translated; a title the user typed
// comes back unchanged.
QString plotTitleInWindowLanguage(const QString& title)
{
    if (textInEveryLanguage("时域波形").contains(title)) return uiText("时域波形");
    for (const QString& form : textInEveryLanguage("曲线框 %1")) {
        const qsizetype at = form.indexOf(QLatin1String("%1"));
        if (at < 0) continue;
        const QString before = form.left(at);
        const QString after = form.mid(at + 2);
        // At least one character must remain between the two parts, which also stops them from
        // matching the same characters twice.
        if (title.size() <= before.size() + after.size() || !title.startsWith(before) || !title.endsWith(after))
            continue;
        const QString number = title.mid(before.size(), title.size() - before.size() - after.size());
        bool whole = false;
        const uint value = number.toUInt(&whole);
        // Comparing with the number written back refuses forms such as 03 or +3, so only the exact
        // form the program itself produces is replaced.
        if (whole && number == QString::number(value)) return uiText("曲线框 %1").arg(value);
    }
    return title;
}

QString plotLayoutKey(const std::vector<ChannelDescriptor>& descriptors)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The order of the descriptors is part of the key, so the same channels in another order lead
    // to another stored layout. Calculated channels are left out, so adding or deleting one keeps
    // the key.
    for (const ChannelDescriptor& d : descriptors) {
        if (d.calculated) continue;
        hash.addData(QByteArrayView(d.id.data(), static_cast<qsizetype>(d.id.size())));
        // The separator keeps the ids a, bc apart from ab, c, which would otherwise hash alike.
        hash.addData(QByteArrayView("\n", 1));
    }
    return QStringLiteral("plotLayouts/") + QString::fromLatin1(hash.result().toHex());
}

std::size_t plotChannelCount(const std::vector<PlotFrame>& frames)
{
    // A channel shown in several frames counts once, and following frames add one together,
    // however many there are. Frames with a, b and b, c plus two following ones give 3 + 1 = 4.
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
    // Written as version 2, where readFrame insists on a rectangle, so frames must be placed
    // before they are stored or the layout will be refused on reading.
    for (const PlotFrame& frame : frames) frameArray.append(frameObject(frame));
    QJsonObject object{{QStringLiteral("version"), 2},
                       {QStringLiteral("layout"), QStringLiteral("free")},
                       {QStringLiteral("frames"), frameArray},
                       {QStringLiteral("arrangement"), arrangement},
                       {QStringLiteral("overlay"), QJsonObject{{QStringLiteral("x"), overlay.x},
                                                               {QStringLiteral("y"), overlay.y},
                                                               {QStringLiteral("width"), overlay.width},
                                                               {QStringLiteral("height"), overlay.height}}}};
    // Appearance is left out while it matches the defaults. QColor::name writes no alpha, so a
    // stored colour reads back as opaque, as readColor demands.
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
    // An object without a version is taken as version 1, while an unknown version is refused
    // instead of being read in part.
    const int version = readInteger(object, "version", 1);
    if (version != 1 && version != 2) return std::nullopt;
    const QJsonArray entries = member(object, "frames").toArray();
    if (entries.isEmpty()) return std::nullopt;
    PlotLayout layout;
    // Unlike the version, the arrangement has no usable default: a missing one reads as -1 and is
    // refused.
    layout.arrangement = readInteger(object, "arrangement", -1);
    if (layout.arrangement < 0 || layout.arrangement > 2) return std::nullopt;
    if (static_cast<std::size_t>(entries.size()) > kMaxPlotFrames) return std::nullopt;
    std::vector<bool> dropped;
    for (const QJsonValue& entry : entries) {
        PlotFrame frame;
        const FrameRead read = readFrame(entry.toObject(), version, scope, frame, layout.vanishedChannels);
        if (read == FrameRead::invalid) return std::nullopt;
        layout.frames.push_back(std::move(frame));
        // The marks grow in step with the frames, because dropFrames matches them by index.
        dropped.push_back(read == FrameRead::dropped);
    }
    dropFrames(layout.frames, dropped);
    // The limits are checked after dropping, so frames that are going away do not count against
    // them; the frame limit above does count them.
    if (layout.frames.empty() || plotChannelCount(layout.frames) > kMaxPlotChannels) return std::nullopt;
    // Outside the overlay arrangement, preparePlotFrames splits a lone frame into one frame per
    // channel, hence the tighter limit that it applies as well.
    if (layout.arrangement != kOverlayArrangement && layout.frames.size() == 1 &&
        layout.frames.front().channels.size() > kMaxSeparateFrameChannels) {
        return std::nullopt;
    }
    // A missing overlay leaves the default rectangle, but one that is present and unusable refuses
    // the layout.
    if (object.contains(QLatin1String("overlay"))) {
        const auto overlay = readRect(member(object, "overlay").toObject());
        if (!overlay) return std::nullopt;
        layout.overlay = *overlay;
    }
    layout.appearance = readAppearance(member(object, "appearance").toObject());
    return layout;
}

// Works on its own copy, so a refusal leaves the caller's frames as they were. Splitting comes
// before the checks so that the parts and their new titles are checked too, and placing comes
// last, once the number of frames is final.
std::optional<std::vector<PlotFrame>> preparePlotFrames(std::vector<PlotFrame> frames, int arrangement,
                                                        const PlotLayoutScope& scope)
{
    if (frames.empty() || frames.size() > kMaxPlotFrames || arrangement < 0 || arrangement > 2) return std::nullopt;
    if (frames.size() == 1 && arrangement != kOverlayArrangement) {
        const std::size_t count = frames.front().channels.size();
        if (count > kMaxSeparateFrameChannels) return std::nullopt;
        // A lone frame with a single channel is not split and keeps its rectangle and title.
        if (count >= 2) frames = splitFrame(frames.front(), scope);
    }
    for (const PlotFrame& frame : frames) {
        if (!validFrame(frame, scope)) return std::nullopt;
    }
    if (plotChannelCount(frames) > kMaxPlotChannels) return std::nullopt;
    placeDefault(frames, arrangement);
    return frames;
}

// Arrangement 0 gives equal rows when no frame is placed, and otherwise puts the unplaced ones
// below the others.
void stackUnplacedFrames(std::vector<PlotFrame>& frames) { placeDefault(frames, 0); }

void dropFrames(std::vector<PlotFrame>& frames, const std::vector<bool>& gone)
{
    std::vector<bool> marks = gone;
    // A short list of marks keeps the frames it does not cover, and surplus marks are cut off.
    marks.resize(frames.size(), false);
    // Running from the back keeps the lower indices matched to their marks while frames are
    // erased. A marked frame further up still takes its share of the room and passes it on when
    // its own turn comes.
    for (std::size_t i = frames.size(); i-- > 0;) {
        if (!marks[i]) continue;
        // Copied before the erase, since sharing out the room needs the old rectangle after the
        // frame has left the list.
        const PlotFrame frame = frames[i];
        frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(i));
        if (frame.placed()) shareOutRoom(frames, frame);
    }
}

} // namespace mirast::desktop
