/*
 * Rules for formula text, names and channel eligibility that the math panel and its formula card
 * share. They are free functions without widgets or stored state: the card asks for template
 * formulas and chip names, the panel for source channels, rate labels and new row names.
 */
#include "desktop/panels/math_formula_rules.h"

#include <cmath>

namespace mirast::desktop {

namespace {

// isFormulaSource compares this with the scale revision for exact equality, so a low-pass output
// stamped with any other string stops being offered as a source.
constexpr const char* kLowPassRevision = "butterworth8-lowpass-v1";

bool keptInObjectName(QChar c)
{
    if (c.unicode() < 0x80)
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    return c.isLetterOrNumber();
}

} // namespace

QString templateFormula(int index, const QString& a, const QString& b)
{
    switch (index) {
    case 1: return a + QStringLiteral(" * 2 + 1");
    case 2: return a + QStringLiteral(" + ") + b;
    case 3: return a + QStringLiteral(" - ") + b;
    case 4: return QStringLiteral("sqrt(") + a + QStringLiteral("^2 + ") + b + QStringLiteral("^2)");
    case 5: return QStringLiteral("mean(") + a + QStringLiteral(", ") + b + QLatin1Char(')');
    case 6: return QStringLiteral("avg(") + a + QStringLiteral(", 20)");
    case 7: return QStringLiteral("lowpass(") + a + QStringLiteral(", 10)");
    case 8: return QStringLiteral("diff(") + a + QLatin1Char(')');
    case 9: return QStringLiteral("integral(") + a + QLatin1Char(')');
    case 10: return QStringLiteral("rms(") + a + QStringLiteral(", 20)");
    default: return {};
    }
}

bool isFormulaSource(const ChannelDescriptor& channel)
{
    return !channel.calculated || channel.deviceCalculated || channel.scale.revision == kLowPassRevision;
}

QString rateText(const SampleRate& rate)
{
    const double hertz = rate.valid() ? rate.hertz() : 0.0;
    const double nearest = std::round(hertz);
    // The integer form is needed because 'g' with five digits would write 192000 as "1.92e+05".
    // Rates below 1 and fractional ones take the 'g' form, and an invalid rate shows as "0 SPS".
    const QString number = hertz >= 1.0 && std::abs(hertz - nearest) < 1e-6
                               ? QString::number(static_cast<qint64>(nearest))
                               : QString::number(hertz, 'g', 5);
    return QStringLiteral("%1 SPS").arg(number);
}

QString chipObjectName(const QString& channelId)
{
    QString name = QStringLiteral("mathChannelChip_");
    for (const QChar c : channelId)
        name += keptInObjectName(c) ? c : QLatin1Char('_');
    return name;
}

// With base "M" and the names " m1 " and "M3" the result is "M2": gaps are filled first. A finite
// list leaves some number free, so the loop ends.
QString nextRowName(const QString& base, const QStringList& usedNames)
{
    for (int number = 1;; ++number) {
        const QString candidate = base + QString::number(number);
        const bool used = std::any_of(usedNames.begin(), usedNames.end(), [&](const QString& name) {
            return name.trimmed().compare(candidate, Qt::CaseInsensitive) == 0;
        });
        if (!used)
            return candidate;
    }
}

} // namespace mirast::desktop
