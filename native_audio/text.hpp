#pragma once
// Small UTF-8 helpers shared by the device ids, the file rules and the sound library.
#include <string>
#include <string_view>

namespace corvane::native_audio {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Drops Unicode white space from both ends of a UTF-8 text.
std::string trim_unicode(std::string_view s);

// Decodes one code point at `i` and advances it; invalid bytes read as U+FFFD one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace corvane::native_audio
