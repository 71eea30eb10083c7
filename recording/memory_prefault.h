#pragma once

#include <cstddef>

namespace mirast {

// Maps every page of [data, data + bytes) in one call, on huge pages where
// the system lends them: a large buffer written for the first time would
// otherwise take a fault for each 4 KiB page. Leaves the contents as they
// are; does nothing where the system cannot.
void prefaultForWrite(void* data, std::size_t bytes);

} // namespace mirast
