/*
 * Converts filter and calculated-channel definitions to and from JSON, hands them to the engine
 * and keeps them in QSettings under a key made from the physical channels. An edit goes through
 * setMathChannels or setLowPass to saveProcessing and ends in applyProcessing, which changes the
 * engine first, then the controller's two lists, then the store, and emits its signals last.
 * Restoring runs the other way: the stored array is parsed, given to the engine and split by
 * whether a definition carries lowPass. Both kinds share one stored array, filters in front.
 */
#include "desktop/controller/processing_settings.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <set>

namespace mirast::desktop {

namespace {

// Filters and calculated channels count together because they share one array: 32 entries are
// read, 33 are refused.
constexpr qsizetype kMaxStoredDefinitions = 32;
const QString kMathGroup = QStringLiteral("mathChannels");

QJsonObject definitionJson(const MathChannelDefinition& definition)
{
    QJsonObject object{{QStringLiteral("id"), QString::fromStdString(definition.id)},
                       {QStringLiteral("name"), QString::fromStdString(definition.name)},
                       {QStringLiteral("inputX"), QString::fromStdString(definition.inputX)},
                       {QStringLiteral("inputY"), QString::fromStdString(definition.inputY)},
                       {QStringLiteral("expression"), QString::fromStdString(definition.expression)},
                       {QStringLiteral("unit"), QString::fromStdString(definition.unit)},
                       {QStringLiteral("enabled"), definition.enabled}};
    // A calculated channel gets no lowPass member at all, since the readers tell the two kinds
    // apart by it.
    if (definition.lowPass)
        object.insert(QStringLiteral("lowPass"),
                      QJsonObject{{QStringLiteral("divisor"), definition.lowPass->divisor},
                                  {QStringLiteral("cutoffHz"), definition.lowPass->cutoffHz}});
    // An empty list is left out; parseDefinition reads the missing member as an empty array, so
    // the result is the same.
    if (!definition.inputs.empty()) {
        QJsonArray inputs;
        for (const MathInputBinding& binding : definition.inputs)
            inputs.append(QJsonObject{{QStringLiteral("symbol"), QString::fromStdString(binding.symbol)},
                                      {QStringLiteral("channelId"), QString::fromStdString(binding.channelId)}});
        object.insert(QStringLiteral("inputs"), inputs);
    }
    return object;
}

// A missing member, or one that is not a string, comes back as an empty string instead of failing
// the parse.
std::string textMember(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString().toStdString();
}

MathChannelDefinition parseDefinition(const QJsonObject& object)
{
    MathChannelDefinition definition;
    definition.id = textMember(object, "id");
    definition.name = textMember(object, "name");
    definition.inputX = textMember(object, "inputX");
    definition.inputY = textMember(object, "inputY");
    definition.expression = textMember(object, "expression");
    definition.unit = textMember(object, "unit");
    definition.enabled = object.value(QStringLiteral("enabled")).toBool(false);
    // The presence of the member makes this a filter. If its content is not an object, the
    // settings become divisor 0 and cutoff -1.0 and the definition still counts as a filter.
    if (object.contains(QStringLiteral("lowPass"))) {
        const QJsonObject lowPass = object.value(QStringLiteral("lowPass")).toObject();
        definition.lowPass = LowPassSettings{lowPass.value(QStringLiteral("divisor")).toInt(0),
                                             lowPass.value(QStringLiteral("cutoffHz")).toDouble(-1.0)};
    }
    for (const QJsonValue& value : object.value(QStringLiteral("inputs")).toArray()) {
        const QJsonObject binding = value.toObject();
        MathInputBinding input{textMember(binding, "symbol"), textMember(binding, "channelId")};
        // A binding without a symbol or a channel id is dropped; the rest keep their order.
        if (value.isObject() && !input.symbol.empty() && !input.channelId.empty())
            definition.inputs.push_back(std::move(input));
    }
    return definition;
}

QByteArray compactJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QString hashedKey(const std::vector<std::string>& ids)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const std::string& id : ids) {
        hash.addData(QByteArray::fromStdString(id));
        // The newline marks where an id ends. Without it the lists {"ab", "c"} and {"a", "bc"}
        // would feed the same bytes to the hash and share one key.
        hash.addData(QByteArrayView("\n", 1));
    }
    // Hex digits contain no slash, so the key is a direct child of the group and childKeys() can
    // list it.
    return kMathGroup + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex());
}

// Calculated channels are left out so that adding or deleting one does not change the key the
// processing is stored under.
std::vector<std::string> physicalChannelIds(const AcquisitionEngine& engine)
{
    std::vector<std::string> ids;
    for (const ChannelDescriptor& channel : engine.channels())
        if (!channel.calculated)
            ids.push_back(channel.id);
    return ids;
}

// Leaves the deleted calculated channels out of the other channel sets'
// stored lists; filters are never touched.
void forgetCalculatedChannels(QSettings& settings, const QString& currentKey, const std::set<std::string>& removed)
{
    // childKeys() returns names relative to the open group. The group is closed again before the
    // loop, which works with full keys.
    settings.beginGroup(kMathGroup);
    const QStringList children = settings.childKeys();
    settings.endGroup();
    for (const QString& child : children) {
        const QString key = kMathGroup + QLatin1Char('/') + child;
        if (key == currentKey)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(settings.value(key).toByteArray());
        if (!document.isArray())
            continue;
        QJsonArray kept;
        bool changed = false;
        for (const QJsonValue& element : document.array()) {
            const QJsonObject object = element.toObject();
            // Same test as for the controller's own lists: an entry with a lowPass object is a
            // filter and stays, even if its id is among the removed ones.
            const bool calculated = !object.value(QStringLiteral("lowPass")).isObject();
            if (calculated && removed.count(object.value(QStringLiteral("id")).toString().toStdString())) {
                changed = true;
                continue;
            }
            // The element is copied as it was stored, not parsed and rewritten, so members unknown
            // to this code survive.
            kept.append(element);
        }
        // Lists without a match are not written again. A list that loses its last entry is stored
        // as "[]", not removed.
        if (changed)
            settings.setValue(key, compactJson(kept));
    }
}

} // namespace

QString legacyMathSettingsKey(const AcquisitionEngine& engine)
{
    return hashedKey(physicalChannelIds(engine));
}

QJsonArray mathJson(const std::vector<MathChannelDefinition>& definitions)
{
    QJsonArray array;
    for (const MathChannelDefinition& definition : definitions)
        array.append(definitionJson(definition));
    return array;
}

std::vector<MathChannelDefinition> parseProcessingJson(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Malformed JSON gives a null document, which is not an array, so it ends here as well.
    if (!document.isArray())
        throw std::invalid_argument(uiString("运算配置格式无效"));
    const QJsonArray array = document.array();
    if (array.size() > kMaxStoredDefinitions)
        throw std::invalid_argument(uiString("滤波与运算配置超过32条"));
    std::vector<MathChannelDefinition> definitions;
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            throw std::invalid_argument(uiString("运算配置格式无效"));
        definitions.push_back(parseDefinition(element.toObject()));
    }
    return definitions;
}

// Sorting makes the key independent of the order in which the engine lists its channels: {"b",
// "a"} and {"a", "b"} give the same key.
QString Controller::mathSettingsKey() const
{
    std::vector<std::string> ids = physicalChannelIds(*engine_);
    std::sort(ids.begin(), ids.end());
    return hashedKey(ids);
}

bool Controller::setMathChannels(std::vector<MathChannelDefinition> definitions)
{
    // applyProcessing replaces both lists, so the current filters are passed along. They are
    // copied into the parameter, which keeps the later move into lowPassDefinitions_ from reading
    // its own target.
    return saveProcessing(std::move(definitions), lowPassDefinitions_);
}

std::optional<LowPassSettings> Controller::lowPass(const std::string& channelId) const
{
    for (const MathChannelDefinition& definition : lowPassDefinitions_)
        if (definition.inputX == channelId)
            return definition.lowPass;
    return std::nullopt;
}

bool Controller::processingLocked() const
{
    return aggregateTaskStatus_.active || sleeping_ || recovering_ || !engine_->canChangeDevices() ||
           snapshot_.running || manualRecordingBusy();
}

// Replaces the filter of one channel, or removes it when settings is empty. The other filters keep
// their order and a new one goes to the end; the calculated channels are passed on unchanged.
bool Controller::setLowPass(const std::string& channelId, std::optional<LowPassSettings> settings)
{
    if (processingLocked()) {
        refuseRequest(uiText("请先停止采集和记录再修改低通滤波"));
        return false;
    }
    std::vector<MathChannelDefinition> filters;
    for (const MathChannelDefinition& definition : lowPassDefinitions_)
        if (definition.inputX != channelId)
            filters.push_back(definition);
    if (settings) {
        MathChannelDefinition filter;
        // The id follows from the channel: "dev/ch1" gives "math/lowpass/dev/ch1". Changing the
        // settings of a filter therefore keeps its id, and applyProcessing does not report it as
        // deleted.
        filter.id = "math/lowpass/" + channelId;
        filter.name = filter.id;
        filter.inputX = channelId;
        filter.expression = "x";
        filter.enabled = true;
        filter.lowPass = *settings;
        filters.push_back(std::move(filter));
    }
    return saveProcessing(mathDefinitions_, std::move(filters));
}

bool Controller::saveProcessing(std::vector<MathChannelDefinition> math, std::vector<MathChannelDefinition> lowPass)
{
    return reportFailures([&] { applyProcessing(std::move(math), std::move(lowPass)); });
}

void Controller::applyProcessing(std::vector<MathChannelDefinition> math, std::vector<MathChannelDefinition> lowPass)
{
    // Removals must be worked out before the member lists are overwritten below. Definitions are
    // matched by id, so one that was merely edited does not count as removed.
    std::set<std::string> removedIds;
    for (const MathChannelDefinition& old : mathDefinitions_) {
        const bool kept = std::any_of(math.begin(), math.end(),
                                      [&](const MathChannelDefinition& d) { return d.id == old.id; });
        if (!kept)
            removedIds.insert(old.id);
    }
    // The listeners hear about removed filters and calculated channels alike, while removedIds
    // holds calculated ones alone, because filters of other channel sets must stay.
    QStringList deletedIds;
    for (const std::string& id : removedIds)
        deletedIds.append(QString::fromStdString(id));
    for (const MathChannelDefinition& old : lowPassDefinitions_)
        if (std::none_of(lowPass.begin(), lowPass.end(), [&](const MathChannelDefinition& d) { return d.id == old.id; }))
            deletedIds.append(QString::fromStdString(old.id));
    std::vector<MathChannelDefinition> combined = lowPass;
    combined.insert(combined.end(), math.begin(), math.end());
    // The engine comes first: if it throws, the controller's lists and the store still hold the
    // previous processing.
    engine_.exclusive().setMathChannels(combined);
    mathDefinitions_ = std::move(math);
    lowPassDefinitions_ = std::move(lowPass);

    reloadChannels();
    // The selected channel may be one that has just been removed, so this check has to follow the
    // reload. With no channels left the selection becomes an empty id.
    if (!selectedChannel()) {
        selectedChannelId_ = channels_.empty() ? std::string() : channels_.front().id;
        // The first channel may sit on another device than the one whose
        // point limit and firmware tag a calculated channel left in place.
        updateHardwareContext();
    }

    QSettings settings;
    const QString key = mathSettingsKey();
    // An empty list is written too. Its text "[]" is not empty, so a later restore does not fall
    // back to the legacy key.
    settings.setValue(key, compactJson(mathJson(combined)));
    const QString legacyKey = legacyMathSettingsKey(*engine_);
    // If the engine already lists its channels in sorted order, both keys are equal and the
    // removal would delete the list just written.
    if (legacyKey != key)
        settings.remove(legacyKey);
    if (!removedIds.empty())
        forgetCalculatedChannels(settings, key, removedIds);
    // sync() writes pending changes out, so that status() below can tell of a write error.
    settings.sync();
    logEvent("channel_processing_applied",
             {{QStringLiteral("lowPassChannels"), static_cast<qint64>(lowPassDefinitions_.size())},
              {QStringLiteral("mathChannels"), static_cast<qint64>(mathDefinitions_.size())}});
    if (!deletedIds.isEmpty())
        emit channelsDeleted(deletedIds);
    emit channelsChanged();
    emit selectionChanged();
    poll();
    // A failed save undoes nothing: the engine and the lists keep the new processing for this
    // session, and the user is told that it was not stored.
    if (settings.status() == QSettings::NoError)
        emit message(uiText("通道处理设置已保存，将在下一次采集生效"));
    else
        refuseRequest(uiText("通道处理设置已应用，但本机保存失败"));
}

void Controller::restoreMathChannels()
{
    mathDefinitions_.clear();
    lowPassDefinitions_.clear();
    visiblePlotChannels_.clear();
    try {
        restoreStoredProcessing();
    } catch (const std::exception& error) {
        // The failure may come after some definitions were already sorted into the lists, so both
        // are emptied again.
        mathDefinitions_.clear();
        lowPassDefinitions_.clear();
        emit message(uiText("已保存的通道处理设置暂不可用，请检查采样率、滤波或运算设置：") +
                     localize(QString::fromUtf8(error.what())));
    }
}

// Lets exceptions out to restoreMathChannels. The sorted key has priority over the legacy one; a
// list found under the legacy key is not moved here but by the next applyProcessing.
void Controller::restoreStoredProcessing()
{
    QSettings settings;
    QByteArray stored = settings.value(mathSettingsKey()).toByteArray();
    if (stored.isEmpty())
        stored = settings.value(legacyMathSettingsKey(*engine_)).toByteArray();
    if (stored.isEmpty())
        return;
    std::vector<MathChannelDefinition> definitions = parseProcessingJson(stored);
    // The engine must get the whole list before the loop below moves the definitions out of it.
    engine_.exclusive().setMathChannels(definitions);
    for (MathChannelDefinition& definition : definitions)
        (definition.lowPass ? lowPassDefinitions_ : mathDefinitions_).push_back(std::move(definition));
}

} // namespace mirast::desktop

