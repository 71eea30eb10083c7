/*
 * Turns a filter setting into a checked cutoff, and the cutoff into coefficients for four cascaded
 * sections. The check has to come first, because the design step tests nothing itself. Priming
 * then fills the sections' memories from the first sample, so filtering starts without a
 * transient.
 */
#include "core/low_pass_filter.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace mirast {
namespace {

// 2·cos((2k + 1)·π / 16): the damping of the prototype's pole pairs.
constexpr std::array<double, 4> kPoleDamping = {
    1.9615705608064609,
    1.6629392246050905,
    1.1111404660392046,
    0.39018064403225666,
};

} // namespace

double LowPassSettings::cutoff(double rateHz) const
{
    const bool divisorValid = divisor == 1 || divisor == 2 || divisor == 4;
    if (!divisorValid || !std::isfinite(cutoffHz) || cutoffHz < 0.0)
        throw std::invalid_argument("低通设置无效");
    const double outputRate = rateHz / divisor;
    // At rateHz 1000 and divisor 2 the output rate is 500, so a zero cutoff becomes 125, which is
    // also the highest value allowed.
    const double fc = cutoffHz == 0.0 ? outputRate * 0.25 : cutoffHz;
    // Written so that a rate that is not a positive number fails as well.
    const bool allowed = divisor == 1 ? fc < rateHz * 0.5 : fc <= outputRate * 0.25;
    if (!allowed || !std::isfinite(rateHz) || !(fc > 0.0))
        throw std::invalid_argument("截止频率超出当前采样率允许范围");
    return fc;
}

LowPass LowPass::design(double cutoffHz, double rateHz)
{
    const double g = std::tan(std::numbers::pi * cutoffHz / rateHz);
    const double g2 = g * g;
    LowPass filter;
    for (std::size_t k = 0; k < filter.sections.size(); ++k) {
        const double c = kPoleDamping[k];
        const double n = 1.0 / (1.0 + c * g + g2);
        Section& s = filter.sections[k];
        s.b0 = g2 * n;
        s.a1 = 2.0 * (g2 - 1.0) * n;
        s.a2 = (1.0 - c * g + g2) * n;
    }
    return filter;
}

double LowPass::prime(double x)
{
    for (Section& s : sections) {
        const double y = s.b0 * x + (1.0 - s.b0) * x;
        // Each section has unit gain for a constant input, so y equals x up to rounding and both
        // memories match an endless run of x.
        s.z1 = (s.b0 - s.a2) * x + (2.0 * s.b0 * x - s.a1 * y);
        s.z2 = s.b0 * x - s.a2 * y;
        x = y;
    }
    primed = true;
    return x;
}

} // namespace mirast
