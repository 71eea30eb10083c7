#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_rate.h"

#include <QString>
#include <QStringList>

#include <array>

namespace mirast::desktop {

// One button of the formula card's operator palette: the text written before
// the cursor (or a selection) and the text written after it.
struct FormulaOperator {
    const char* label;
    const char* before;
    const char* after;
};

inline constexpr std::array<FormulaOperator, 17> kFormulaOperators{{
    {"+", " + ", ""},
    {"-", " - ", ""},
    {"*", " * ", ""},
    {"/", " / ", ""},
    {"^", " ^ ", ""},
    {"( )", "(", ")"},
    {"abs()", "abs(", ")"},
    {"sqrt()", "sqrt(", ")"},
    {"min()", "min(", ", )"},
    {"max()", "max(", ", )"},
    {"sum()", "sum(", ", )"},
    {"mean()", "mean(", ", )"},
    {"avg(,N)", "avg(", ", 20)"},
    {"rms(,N)", "rms(", ", 20)"},
    {"lowpass(,f)", "lowpass(", ", 10)"},
    {"diff()", "diff(", ")"},
    {"integral()", "integral(", ")"},
}};

// Formula examples of the templates combo box; index 0 is its resting item.
inline constexpr int kFormulaTemplateCount = 11;

// The formula of template `index` over the bracketed tokens a and b; empty for
// the resting item and for indexes outside the list.
QString templateFormula(int index, const QString& a, const QString& b);

// A channel a formula may read: a physical channel, the device's own
// companion or the output of a low-pass filter; never another formula output.
bool isFormulaSource(const ChannelDescriptor& channel);

// "4800 SPS", "0.5 SPS": whole rates without decimals.
QString rateText(const SampleRate& rate);

// Object name of the chip of a channel: characters that are neither ASCII
// letters and digits nor other letters and digits become "_".
QString chipObjectName(const QString& channelId);

// The name of a new row: the base followed by the smallest number from 1 on
// whose name no existing row uses (compared trimmed, ignoring case), so that a
// bracketed reference never becomes ambiguous after a row was deleted.
QString nextRowName(const QString& base, const QStringList& usedNames);

} // namespace mirast::desktop
