#pragma once
// Character classes of the file-name and log-name rules; the UTF-8 basics come from common/.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_name.hpp"
#include "common/text.hpp"

namespace corvane::transfer {

using common::append_utf8;
using common::is_blank;
using common::is_control;
using common::is_unsafe_name_char;
using common::is_unicode_space;
using common::lossy_utf8;
using common::next_code_point;
using common::path_text;
using common::replace_chars;
using common::trim_ws;

// Unicode letters and digits of any script.
bool is_alnum(char32_t cp);


// ASCII decimal number with one optional leading "+", within the 64-bit range.
bool parse_u64(std::string_view s, std::uint64_t& out);

}  // namespace corvane::transfer
