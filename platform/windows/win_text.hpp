#pragma once
// Text at the Windows API's edge: UTF-8 inside, UTF-16 at the calls, and the system's own words
// for an error code.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform::win {

// Unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view w);
// Invalid UTF-8 becomes U+FFFD.
std::wstring wide(std::string_view s);
// Without Unicode white space at both ends.
std::wstring trim(std::wstring_view w);

// The system's message for the code, then " (0x" and eight upper-case hex digits ")"; the code
// alone when the system has no message for it.
std::string error_text(std::uint32_t code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// Lower case by the system's Unicode tables.
std::wstring lower(std::wstring_view w);

}  // namespace corvane::platform::win
