#pragma once

// Force units beyond the IEEE 1451.4 table. A bridge template can only say
// N; the image names the real unit in its "UNIT" user-text pair and keeps
// the range in newtons.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirast::tqx500 {

struct ExtendedForceUnit {
    std::uint8_t code;
    std::string_view tag;
    double newtonsPerUnit;
};

inline constexpr std::uint8_t kNewtonUnitCode = 4;

inline constexpr std::array<ExtendedForceUnit, 5> kExtendedForceUnits{{
    {46, "gf", 0.00980665},
    {47, "kN", 1000.0},
    {48, "tf", 9806.65},
    {49, "ozf", 0.2780138509537812},
    {50, "mN", 0.001},
}};

std::optional<ExtendedForceUnit> findExtendedForceUnitByTag(std::string_view tag);
std::optional<ExtendedForceUnit> findExtendedForceUnitByCode(std::uint8_t code);

} // namespace mirast::tqx500
