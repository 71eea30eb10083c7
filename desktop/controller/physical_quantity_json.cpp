/*
 * Converts a physical quantity to and from JSON. A category is either one of the fixed keys or
 * "custom", which carries a label of its own. Writing does not validate, while parsing returns
 * nothing for an unknown key or a label that is empty, too long or unprintable.
 */
#include "desktop/controller/physical_quantity_json.h"

#include <QString>

#include <array>

namespace mirast::desktop {
namespace {

// These keys are compared exactly, case included. "custom" is not among them, so
// isKnownPhysicalQuantityCategory returns false for it and the parser handles it before the
// lookup.
constexpr std::array<std::string_view, 27> kCategories{
    "voltage",      "current",          "temperature",      "strain",     "pressure",
    "force",        "displacement",     "velocity",         "acceleration", "sound-pressure",
    "applied-pressure", "resistance",   "torque",           "mass",       "angle",
    "frequency",    "angular-acceleration", "angular-velocity", "mass-flow", "volume-flow",
    "humidity",     "power",            "energy",           "charge",     "percentage",
    "logic-level",  "count"};
constexpr qsizetype kMaxLabelLength = 64;
const QString kCustom = QStringLiteral("custom");

bool printable(const QString& label)
{
    // Going through UCS-4 judges a character outside the basic plane as a whole, not as two
    // surrogate halves.
    for (const char32_t c : label.toUcs4())
        if (!QChar::isPrint(c))
            return false;
    return true;
}

} // namespace

bool isKnownPhysicalQuantityCategory(std::string_view key)
{
    for (const std::string_view c : kCategories)
        if (c == key)
            return true;
    return false;
}

QJsonObject physicalQuantityJson(const PhysicalQuantity& quantity)
{
    QJsonObject o{{QStringLiteral("category"), QString::fromStdString(quantity.category)}};
    if (quantity.category == "custom")
        o[QStringLiteral("label")] = QString::fromStdString(quantity.label);
    // Only false is written; the parser reads a missing member as true.
    if (!quantity.useDefaultUnit)
        o[QStringLiteral("useDefaultUnit")] = false;
    return o;
}

std::optional<PhysicalQuantity> parsePhysicalQuantity(const QJsonObject& object)
{
    const QJsonValue category = object.value(QStringLiteral("category"));
    if (!category.isString())
        return std::nullopt;
    PhysicalQuantity quantity;
    quantity.useDefaultUnit = true;
    if (category.toString() == kCustom) {
        const QString label = object.value(QStringLiteral("label")).toString().trimmed();
        // The length is taken after trimming and in UTF-16 units, so 64 letters with spaces around
        // them pass, and a character outside the basic plane counts as two.
        if (!object.value(QStringLiteral("label")).isString() || label.isEmpty() || label.size() > kMaxLabelLength ||
            !printable(label))
            return std::nullopt;
        quantity.category = "custom";
        quantity.label = label.toStdString();
        return quantity;
    }
    const std::string key = category.toString().toStdString();
    if (!isKnownPhysicalQuantityCategory(key))
        return std::nullopt;
    quantity.category = key;
    const QJsonValue useDefault = object.value(QStringLiteral("useDefaultUnit"));
    // A value that is not a boolean falls back to true instead of failing the parse.
    quantity.useDefaultUnit = useDefault.isBool() ? useDefault.toBool() : true;
    return quantity;
}

} // namespace mirast::desktop
