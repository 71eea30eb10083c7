#pragma once

// The loading calibration image kept inside the device: 288 bytes, with its
// CRC-32 carried beside it by the commands that move it.

#include "core/device_records.h"
#include "tqx500/portable_crc.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirast::tqx500 {

inline constexpr std::size_t kPortableImageSize = 288;
using PortableImage = std::array<std::uint8_t, kPortableImageSize>;

// Throws std::invalid_argument when the calibration cannot be stored.
PortableImage encodePortableCalibration(const PortableLoadingCalibration& calibration);
// Accepts only the exact image the encoder makes; throws std::invalid_argument.
PortableLoadingCalibration decodePortableCalibration(const PortableImage& image);

} // namespace mirast::tqx500
