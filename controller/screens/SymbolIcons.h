#pragma once
// The screens name their glyphs by the symbol names the other platform's
// symbol set uses ("info.circle.fill"); the desktop draws them from the
// freedesktop icon theme. One table maps the first to the second.

#include <string>
#include <string_view>

namespace vantrel {

// The theme icon of a symbol: a standard freedesktop icon name (or a
// common theme's name for what the standard list lacks), and
// "image-missing" for a symbol the table does not know.
std::string_view themeIconName(std::string_view symbol);

inline constexpr std::string_view kMissingThemeIcon = "image-missing";

}  // namespace vantrel
