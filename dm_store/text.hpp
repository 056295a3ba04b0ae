#pragma once
// Text rules of the store: trimming and case folding from common/, and message previews.
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace corvane::dm_store {

using common::ascii_lower;
using common::is_blank;

// An owned copy without the Unicode white space at both ends; the store keeps its results.
inline std::string trim(std::string_view s) { return std::string(common::trim_ws(s)); }
// Runs of white space become one space; longer than 80 characters: the first 77 and "...".
std::string preview_of(std::string_view body);

}  // namespace corvane::dm_store
