#pragma once
// JSON types used across the command bridge. Arguments arrive as `Json` (integers, unsigned and
// floating values stay distinct); answers are built as `Answer`, which keeps member order.
#include <nlohmann/json.hpp>

namespace corvane {
using Json = nlohmann::json;
using Answer = nlohmann::ordered_json;
}  // namespace corvane
