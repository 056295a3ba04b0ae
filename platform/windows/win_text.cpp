/*
 * Converts text between UTF-8 and the UTF-16 of the Windows calls, and builds on that to trim,
 * lower and describe system errors. Malformed input never fails a conversion; it turns into
 * replacement characters. The error text runs through the other helpers: the system's UTF-16
 * message is trimmed, converted and joined with the code in hex. The functions share no state and
 * return strings of their own.
 */
#include "platform/windows/win_text.hpp"

#include <cstdio>

namespace corvane::platform::win {

std::string utf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  // Appends one code point as one to four bytes: U+20AC takes the three-byte branch and gives E2
  // 82 AC.
  auto put = [&](char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t u = w[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i skips the second half.
      put(0x10000 + ((u - 0xD800) << 10) + (w[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

std::wstring wide(std::string_view s) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (s.empty()) return {};
  // Without MB_ERR_INVALID_CHARS the system puts U+FFFD for what is not UTF-8.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

namespace {

bool is_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::wstring trim(std::wstring_view w) {
  while (!w.empty() && is_space(w.front())) w.remove_prefix(1);
  while (!w.empty() && is_space(w.back())) w.remove_suffix(1);
  return std::wstring(w);
}

std::string error_text(std::uint32_t code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in buf, hence the cast and the
  // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they stand, since no arguments are
  // given.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message;
  if (n > 0 && buf) message = utf8(trim(std::wstring_view(buf, n)));
  if (buf) ::LocalFree(buf);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return message.empty() ? std::string(hex) : message + " (" + hex + ")";
}

std::wstring lower(std::wstring_view w) {
  std::wstring out(w);
  // Works in place on exactly this many characters, so the length stays the same.
  if (!out.empty()) ::CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace corvane::platform::win
