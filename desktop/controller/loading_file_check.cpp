/*
 * Judges a parsed calibration file from the outside in: format, unit, top-level members, binding,
 * then points. The first fault found decides the text returned, and each helper returns an empty
 * string when it finds none. Format 2 selects the voltage rules and format 1 the others, and that
 * choice is handed down as a flag. The order matters, because the binding and the points are
 * converted only after their JSON kinds have been checked.
 */
#include "desktop/controller/loading_file_check.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/foundation/i18n.h"

#include <QJsonArray>

#include <cmath>
#include <initializer_list>

namespace mirast::desktop {
namespace {

constexpr qsizetype kFewestPoints = 2;
constexpr qsizetype kMostPoints = 11;

// What a member must hold: a name may be an empty string, a text may not, and an integer must be
// zero or more.
enum class Kind { name, text, integer, number, boolean, object };

struct Member {
    const char* name;
    Kind kind;
};

bool holds(const QJsonObject& object, const Member& member)
{
    const QJsonValue value = object.value(QLatin1String(member.name));
    switch (member.kind) {
    case Kind::name:
        return value.isString();
    case Kind::text:
        return value.isString() && !value.toString().isEmpty();
    case Kind::integer:
        // The fallback -1 fails the same test as a negative value, while 0 passes.
        return jsonInteger(object, member.name, -1) >= 0;
    case Kind::number:
        return value.isDouble() && std::isfinite(value.toDouble());
    case Kind::boolean:
        return value.isBool();
    case Kind::object:
        return value.isObject();
    }
    return false;
}

// The first member that is missing or of another kind; a flipped bit in a
// member's name leaves the member missing.
QString missingMember(const QJsonObject& object, std::initializer_list<Member> members)
{
    for (const Member& member : members)
        if (!holds(object, member))
            return uiText("字段“%1”缺失或无效").arg(QLatin1String(member.name));
    return {};
}

QString bindingDamage(const QJsonObject& binding, bool voltage)
{
    QString missing = missingMember(binding, {{"channel", Kind::name},
                                              {"sensorSerial", Kind::name},
                                              {"unitCode", Kind::integer},
                                              {"sensitivityMvPerV", Kind::number},
                                              {"range", Kind::number},
                                              {"sensorValid", Kind::boolean},
                                              {"direction", Kind::integer},
                                              {"gain", Kind::integer},
                                              {"sixWire", Kind::boolean}});
    // The binding's last member depends on the format: voltage files need a non-empty
    // electricalRevision, the others a rate object.
    if (missing.isEmpty())
        missing = voltage ? missingMember(binding, {{"electricalRevision", Kind::text}})
                          : missingMember(binding, {{"rate", Kind::object}});
    if (!missing.isEmpty())
        return missing;
    if (!voltage) {
        // Both values are read only to see whether reading throws; the results are dropped, and
        // either failure is reported as the whole rate.
        try {
            const QJsonObject rate = binding.value(QStringLiteral("rate")).toObject();
            integer(rate, "numerator");
            integer(rate, "denominator");
        } catch (const std::exception&) {
            return uiText("字段“%1”缺失或无效").arg(QStringLiteral("rate"));
        }
    }
    // The readers know a voltage table's unit from the device's own list.
    const qint64 code = jsonInteger(binding, "unitCode", -1);
    // The range is tested before the cast, since 256 would wrap to 0 and be looked up as another
    // unit. A negative code has already been turned away as an invalid member.
    const bool known = code <= 255 && (voltage ? sensorUnit(static_cast<std::uint8_t>(code))
                                               : nameplateUnit(static_cast<std::uint8_t>(code))) != nullptr;
    return known ? QString() : uiText("单位无效");
}

// Every save writes its points sorted by input, as the scale builder leaves them.
QString pointsDamage(const QJsonArray& array, const char* input)
{
    // From 2 to 11 points are accepted, both ends included.
    if (array.size() < kFewestPoints || array.size() > kMostPoints)
        return uiText("标定点无效");
    try {
        const std::vector<CalibrationPoint> points = parsePoints(array, input);
        // Inputs must rise strictly: 0, 5, 5 fails at the third point. The negated comparison also
        // turns away a NaN, which compares false with everything.
        for (std::size_t i = 1; i < points.size(); ++i)
            if (!(points[i].input > points[i - 1].input))
                return uiText("标定点无效");
        // The scale is built only for its exception: points that give no curve end in the catch
        // below.
        loadingScale(points, std::string());
    } catch (const std::exception&) {
        return uiText("标定点无效");
    }
    return {};
}

} // namespace

QString loadingFileDamage(const QJsonObject& file)
{
    const qint64 format = jsonInteger(file, "format", 0);
    // A missing format falls back to 0 and so counts as unknown.
    if (format != 1 && format != 2)
        return uiText("格式版本未知");
    const bool voltage = format == 2;
    const QJsonValue unit =
        voltage ? file.value(QStringLiteral("inputUnit")) : file.value(QStringLiteral("valueEncoding"));
    // Comparing JSON values rather than strings makes a missing member or a non-string fail here
    // too.
    if (unit != QJsonValue(voltage ? QStringLiteral("µV") : QStringLiteral("milli-unit")))
        return uiText("单位无效");
    // This member is optional; only a value that is not a boolean is damage.
    if (file.contains(QStringLiteral("enabled")) && !file.value(QStringLiteral("enabled")).isBool())
        return uiText("字段“%1”缺失或无效").arg(QStringLiteral("enabled"));
    QString damage = missingMember(file, {{"binding", Kind::object}, {"revision", Kind::text}});
    if (damage.isEmpty() && !file.value(QStringLiteral("points")).isArray())
        damage = uiText("字段“%1”缺失或无效").arg(QStringLiteral("points"));
    if (damage.isEmpty())
        damage = bindingDamage(file.value(QStringLiteral("binding")).toObject(), voltage);
    if (damage.isEmpty())
        damage = pointsDamage(file.value(QStringLiteral("points")).toArray(), voltage ? "voltageUv" : "raw");
    return damage;
}

} // namespace mirast::desktop
