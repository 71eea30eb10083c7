#pragma once

#include <string>

namespace mirast::desktop {

// The text of a Simplified Chinese source text in the interface language. The
// measurement side only needs the source text; the translation catalog of the
// application replaces this definition when it is linked in.
inline std::string uiString(const char* source) { return source ? std::string(source) : std::string(); }

} // namespace mirast::desktop
