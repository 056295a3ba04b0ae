#pragma once
// Reading of command arguments with the exact error texts the front end sees.
//
// Every reader yields either the value or a "cause" text ("invalid type: integer `7`, expected a
// string"); `Args` wraps causes into the full argument error
// ("invalid args `key` for command `cmd`: cause").
#include <cstdint>
#include <iterator>
#include <limits>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"

namespace corvane::args {

template <class T>
using Read = std::expected<T, std::string>;

// "null", "boolean `true`", "integer `7`", "floating point `50.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& v);
// A text between double quotes with control characters, quotes and backslashes escaped.
std::string quoted(const std::string& s);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

// Records read from arguments specialise this trait:
//   static constexpr std::string_view name = "DmUserDigest";
//   static Read<T> read(const Fields& f);
// or, instead of `read`, `static Read<T> read_json(const Json& v)` for a record that takes its
// whole value (any JSON kind) and gives its own errors.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::name; };

// Records that also name their members in order (`static constexpr std::array fields`).
template <class T>
concept HasFieldOrder = requires { std::size(Record<T>::fields); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Integer kinds the readers know, with the names used in error texts.
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(sizeof(T) == 0, "unsupported integer kind");
}

// `usize` is its own kind (same width as u64 here, but named differently in errors).
struct Usize {
  std::size_t value = 0;
};

// A list of bytes read as `std::vector<std::uint8_t>` is, but the bytes a page posted beside the
// call are read where they lie in the call's arguments, not copied (tens of MiB of fresh memory
// cost more than writing them out). Valid while the arguments are.
class Bytes {
 public:
  Bytes() = default;
  static Bytes posted(const std::vector<std::uint8_t>& bytes) {
    Bytes b;
    b.posted_ = &bytes;
    return b;
  }
  static Bytes owned(std::vector<std::uint8_t> bytes) {
    Bytes b;
    b.owned_ = std::move(bytes);
    return b;
  }
  const std::uint8_t* data() const { return posted_ ? posted_->data() : owned_.data(); }
  std::size_t size() const { return posted_ ? posted_->size() : owned_.size(); }

 private:
  const std::vector<std::uint8_t>* posted_ = nullptr;
  std::vector<std::uint8_t> owned_;
};

Read<std::string> read_string(const Json& v);
Read<bool> read_bool(const Json& v);
Read<float> read_f32(const Json& v);
Read<double> read_f64(const Json& v);
Read<std::int64_t> read_signed(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view name);
Read<std::uint64_t> read_unsigned(const Json& v, std::uint64_t hi, std::string_view name);

class Fields;

template <class T>
Read<T> read_value(const Json& v);

// Member-by-member reader of one JSON object (a record). Absent required members answer
// "missing field `name`"; absent or null optional members are not given.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) {}
  const Json* find(std::string_view name) const {
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(name);
    return it == obj_.end() ? nullptr : &*it;
  }
  template <class T>
  Read<T> required(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return std::unexpected("missing field `" + std::string(name) + "`");
    return read_value<T>(*v);
  }
  template <class T>
  Read<std::optional<T>> optional(std::string_view name) const {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read_value<T>(*v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  const Json& json() const { return obj_; }

 private:
  const Json& obj_;
};

template <class T>
Read<T> read_value(const Json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(v);
  } else if constexpr (std::is_same_v<T, Usize>) {
    auto r = read_unsigned(v, SIZE_MAX, "usize");
    if (!r) return std::unexpected(std::move(r.error()));
    return Usize{static_cast<std::size_t>(*r)};
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    auto r = read_unsigned(v, std::numeric_limits<T>::max(), int_name<T>());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto r = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), int_name<T>());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (v.is_binary()) return Bytes::posted(v.get_binary());
    auto r = read_value<std::vector<std::uint8_t>>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return Bytes::owned(std::move(*r));
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    // A list of bytes the page posted beside the call (see the shell's CallUploads).
    if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool> && !std::is_same_v<E, std::int8_t>) {
      if (v.is_binary()) return T(v.get_binary().begin(), v.get_binary().end());
    }
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    T out;
    out.reserve(v.size());
    for (const auto& el : v) {
      auto r = read_value<E>(el);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read_value<typename T::value_type>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return T(std::move(*r));
  } else if constexpr (IsRecord<T>) {
    // A record that reads its whole value itself (for example also an array form) says so.
    if constexpr (requires { Record<T>::read_json(v); }) {
      return Record<T>::read_json(v);
    } else {
      if constexpr (HasFieldOrder<T>) {
        // A record that lists its members in order may also arrive as an array of their values.
        if (v.is_array()) {
          constexpr auto& names = Record<T>::fields;
          const std::string expected = "struct " + std::string(Record<T>::name) + " with " +
                                       std::to_string(std::size(names)) + " elements";
          if (v.size() < std::size(names)) {
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + expected);
          }
          if (v.size() > std::size(names)) {
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
          }
          Json obj = Json::object();
          for (std::size_t i = 0; i < std::size(names); ++i) obj[std::string(names[i])] = v[i];
          return Record<T>::read(Fields(obj));
        }
      }
      if (!v.is_object()) return std::unexpected(invalid_type(v, "struct " + std::string(Record<T>::name)));
      return Record<T>::read(Fields(v));
    }
  } else {
    static_assert(sizeof(T) == 0, "no reader for this type");
  }
}

// The JSON arguments of one command call.
class Args {
 public:
  Args(std::string_view command, const Json& payload) : command_(command), payload_(payload) {}

  template <class T>
  Read<T> required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected(error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    auto r = read_value<T>(*v);
    if (!r) return std::unexpected(error(key, r.error()));
    return r;
  }

  template <class T>
  Read<std::optional<T>> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read_value<T>(*v);
    if (!r) return std::unexpected(error(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::string error(std::string_view key, std::string_view cause) const;
  std::string_view command() const { return command_; }

 private:
  const Json* find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
  }
  std::string_view command_;
  const Json& payload_;
};

}  // namespace corvane::args

// Propagates the error of a Read<> out of a function that returns std::expected<_, std::string>.
#define CV_TRY(var, expr)                                              \
  auto var##_read_ = (expr);                                           \
  if (!var##_read_) return std::unexpected(std::move(var##_read_.error())); \
  auto var = std::move(*var##_read_)
