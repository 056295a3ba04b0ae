#include <gtest/gtest.h>

#include "common/file_name.hpp"
#include "common/text.hpp"

using namespace corvane::common;

namespace {

// The modules once decoded UTF-8 each their own way; these are the byte sequences where such
// decoders tend to part: every one must read as invalid, one U+FFFD per byte.
TEST(Utf8, IllFormedSequencesAreInvalidByteByByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"lone continuation", "\x80"},
      {"overlong two-byte", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5 with continuations", "\xF5\x80\x80"},
      {"lead byte F8 with continuations", "\xF8\x88\x80\x80\x80"},
      {"truncated three-byte", "\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    std::string expected;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) expected += "\xEF\xBF\xBD";
    EXPECT_EQ(lossy_utf8(c.bytes), expected);
  }
  EXPECT_TRUE(is_valid_utf8("Звук \xEF\xBF\xBD \xF0\x9F\x8E\xB5"));
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(trim_ws("\t\u3000 a \u00A0b\u2028\r\n"), "a \u00A0b");
  EXPECT_EQ(trim_ws("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is no white space
  EXPECT_EQ(trim_ws(" \xFF "), "\xFF");                   // an invalid byte counts as text
  EXPECT_TRUE(is_blank("\u0085\u1680\u205F"));
  EXPECT_FALSE(is_blank("_"));
}

TEST(Redaction, TokensInUrlQueriesAreReplaced) {
  EXPECT_EQ(redact_url_tokens("WebSocket connection to 'ws://h/sfu/rtc?access_token=ey.J.s&auto=1' failed"),
            "WebSocket connection to 'ws://h/sfu/rtc?access_token=[redacted]&auto=1' failed");
  EXPECT_EQ(redact_url_tokens("ws://h/api/chat/ws?token=abc"), "ws://h/api/chat/ws?token=[redacted]");
  EXPECT_EQ(redact_url_tokens("a?x=1&token=t1#f and b?token=t2 c"), "a?x=1&token=[redacted]#f and b?token=[redacted] c");
  EXPECT_EQ(redact_url_tokens("no token=here, ?token=&x=1"), "no token=here, ?token=&x=1");
}

TEST(FileName, UnsafeCharactersBecomeUnderscores) {
  EXPECT_EQ(replace_unsafe_name_chars("a/b\\c:d*e?f\"g<h>i|j\x01k\x7Fl\xC2\x9Fm.txt"), "a_b_c_d_e_f_g_h_i_j_k_l_m.txt");
  EXPECT_EQ(replace_unsafe_name_chars(" .Файл 🎵. "), " .Файл 🎵. ");
}

}  // namespace
