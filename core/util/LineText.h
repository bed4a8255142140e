#pragma once
// Outside text on a line that a terminal shows and that others parse (the
// status lines on stdout): control characters (C0, DEL, C1), line and
// paragraph separators, bidirectional overrides, the backslash and bytes that
// are not UTF-8 become escapes (a newline as \n, ESC as \x1b, U+2028 as
// \u{2028}), so the text can neither end its line nor drive the terminal.
// Other UTF-8 stays as it is.

#include <string>
#include <string_view>

namespace vantrel {

std::string escapedLineText(std::string_view text);
// The same inside double quotes, a quote escaped as \": a value that cannot
// pose as the line's next field.
std::string quotedLineText(std::string_view text);

}  // namespace vantrel
