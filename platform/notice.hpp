// Notices: what a Windows library showed in a message box or signalled with
// a beep.  Nothing here waits for a person: a notice is one line on stderr,
// "<library>: <caption>: <text>", with line breaks in the text written as
// the two characters "\n", and the same text handed to the library's own
// sink (its debug log, category -1), when it has set one.
#pragma once

#include <string_view>

namespace platform {

// Writes the notice line with one write() call, so that lines of several
// threads never interleave; never blocks on input, never throws.
void Notice(std::string_view library, std::string_view caption, std::string_view text) noexcept;

// A beep: a notice with the caption "beep".
void Beep(std::string_view library, std::string_view reason) noexcept;

// The sink of the calling library's notices (its debug log).  The static
// platform layer is copied into every library, so each library sets its own.
// The sink receives the caption and the text (unescaped); null removes it.
using NoticeSink = void (*)(std::string_view caption, std::string_view text);
void SetNoticeSink(NoticeSink sink) noexcept;

}  // namespace platform
