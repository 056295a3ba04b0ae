/*
 * Turns JSON values into typed ones, or into a text saying what was found and what was expected. A
 * reader checks the JSON kind first and reports a mismatch through invalid_type; a number of the
 * right kind but out of range goes through invalid_value. Both build on describe, which words the
 * offending value. The readers don't know which argument they are reading, so Args::error adds the
 * key and the command around their text.
 */
#include "common/args.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvane::args {
namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation has no exponent, so extremes get long: 1e308 takes 309 digits and 5e-324 takes
  // 326 characters. 400 holds any double, which is why the result isn't checked for an error.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // A whole number comes out without a point; adding ".0" makes 7 read as 7.0 and keeps it apart
  // from an integer.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned so that the bytes of UTF-8 characters, 0x80 and up, are copied unchanged. As
  // negative chars they would fall under the 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Read<float> read_f32(const Json& v) {
  // Integers are accepted as well, so 7 reads as 7.0; the cast then rounds to the nearest float
  // precision.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

Read<double> read_f64(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Read<std::int64_t> read_signed(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view name) {
  // This test must come first, because is_number_integer is also true for unsigned values. Reading
  // 2^63 as signed would turn it negative. The cast of hi relies on hi not being negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(v, name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::unexpected(invalid_value(v, name));
    return i;
  }
  // Fractional numbers land here too: 7.0 is an invalid type, not an invalid value.
  return std::unexpected(invalid_type(v, name));
}

Read<std::uint64_t> read_unsigned(const Json& v, std::uint64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > hi) return std::unexpected(invalid_value(v, name));
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast; otherwise -1 would become 18446744073709551615 and pass
    // the limit of a u64.
    if (i < 0 || static_cast<std::uint64_t>(i) > hi) return std::unexpected(invalid_value(v, name));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

std::string Args::error(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

}  // namespace corvane::args
