#pragma once

#include <array>
#include <cstdint>

namespace mirast {

// User settings of a filter channel.
struct LowPassSettings {
    std::int32_t divisor = 1; // decimation of the output: 1, 2 or 4
    double cutoffHz = 0.0;    // 0: a quarter of the output rate

    // Effective cutoff for an input sampled at rateHz. Throws
    // std::invalid_argument "低通设置无效" for a bad divisor or cutoff and
    // "截止频率超出当前采样率允许范围" for a cutoff the rate does not allow.
    double cutoff(double rateHz) const;

    friend bool operator==(const LowPassSettings&, const LowPassSettings&) = default;
};

// 8th-order Butterworth low-pass as four second-order sections in transposed
// direct form II. A plain value; the owner restarts it by clearing `primed`.
struct LowPass {
    // (b0 + 2·b0·z⁻¹ + b0·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²)
    struct Section {
        double b0 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double z1 = 0.0;
        double z2 = 0.0;
    };

    std::array<Section, 4> sections{};
    bool primed = false;

    // Bilinear design with the cutoff pre-warped so the gain at cutoffHz is
    // exactly 1/√2. cutoffHz comes from LowPassSettings::cutoff, rateHz is the
    // input rate.
    static LowPass design(double cutoffHz, double rateHz);

    // Filters one finite sample. The first sample after design or restart sets
    // the state to the steady state of that value, so the output starts there.
    double process(double x)
    {
        if (!primed)
            return prime(x);
        for (Section& s : sections) {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.z2 + (2.0 * s.b0 * x - s.a1 * y);
            s.z2 = s.b0 * x - s.a2 * y;
            x = y;
        }
        return x;
    }

private:
    double prime(double x);
};

} // namespace mirast
