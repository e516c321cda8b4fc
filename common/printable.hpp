#pragma once

// Paths and names as log and report lines show them: a name from a file or
// from the user must not start a new line, send escape sequences to a
// terminal or make a text file invalid UTF-8.

#include <string>
#include <string_view>

namespace zembrix {

// `text` with every control character (U+0000-U+001F, U+007F, U+0080-U+009F)
// and every byte that is not part of valid UTF-8 shown as "\xHH" (upper-case
// hex of the character or byte); everything else as it is. Applying it twice
// changes nothing more.
std::string printable(std::string_view text);

}  // namespace zembrix
