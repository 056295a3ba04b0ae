#pragma once
// JSON types used across the command bridge. Arguments arrive as `Json` (integers, unsigned and
// floating values stay distinct); answers are built as `Answer`, which keeps member order.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {
using Json = nlohmann::json;
using Answer = nlohmann::ordered_json;

// The JSON text of a list of bytes, as `[0,1,255]`: how a byte answer reaches `invoke`.
std::string byte_array_json(const std::uint8_t* data, std::size_t size);
}  // namespace corvane
