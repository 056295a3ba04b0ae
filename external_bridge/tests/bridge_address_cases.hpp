/*
 * A table of start addresses with the outcome expected from bridge_page_address, and one loop that
 * checks them. Each build's test calls the loop, so both are held to the same results. A row
 * expects either a normalised address or an error text, and an empty address selects the second.
 */
#pragma once
// Start addresses of a bridge and what the launch makes of them, for the Linux and the Windows
// builds' address rules.
#include <gtest/gtest.h>

#include <string>

#include "external_bridge/bridge.hpp"

namespace corvane::external_bridge {

struct AddressCase {
  std::string url;
  std::string address;  // empty: refused with `error`
  std::string error;
};

// Text for input that does not parse as a URL. A URL that parses but has another scheme gets the
// other text.
inline const std::string kNotAUrl = "Стартовая ссылка моста должна быть корректным URL";
inline const std::string kHttpsOnly = "Мост можно открыть только по https-ссылке";

// Among the rules shown: the default port 443 goes while 8443 stays, dot segments are resolved, an
// existing %25 is not encoded twice, and a double quote becomes %22 while an apostrophe stays.
inline const AddressCase address_cases[] = {
    {"  https://BOARD.Example.org  ", "https://board.example.org/", ""},
    {"HTTPS://board.example.org:8443/x/./y/", "https://board.example.org:8443/x/y/", ""},
    {"https://board.example.org:443/a/../b?x=1#top", "https://board.example.org/b?x=1#top", ""},
    {"https://board.example.org/../../a", "https://board.example.org/a", ""},
    {"https://board.example.org/$(touch x);'\"", "https://board.example.org/$(touch%20x);'%22", ""},
    {"https://board.example.org/a b?q=1 2#f g", "https://board.example.org/a%20b?q=1%202#f%20g", ""},
    {"https://board.example.org/путь", "https://board.example.org/%D0%BF%D1%83%D1%82%D1%8C", ""},
    {"https://board.example.org/100%25/<x>", "https://board.example.org/100%25/%3Cx%3E", ""},
    {"https://user:pw@board.example.org/", "https://user:pw@board.example.org/", ""},
    {"https://[::1]:8080/", "https://[::1]:8080/", ""},
    {"https://доска.example.org/", "https://xn--80ahspp.example.org/", ""},
    {"http://board.example.org/", "", kHttpsOnly},
    {"mailto:someone@example.org", "", kHttpsOnly},
    {"board.example.org", "", kNotAUrl},
    {"https://", "", kNotAUrl},
    {"ftp://", "", kNotAUrl},
    {"https://exa mple.org/", "", kNotAUrl},
    {"https://board.example.org:99999/", "", kNotAUrl},
    {"", "", kNotAUrl},
};

// Every case through the build's own address rule.
inline void check_start_addresses() {
  for (const auto& c : address_cases) {
    auto r = bridge_page_address(c.url);
    if (c.address.empty()) {
      // A wrong kind of outcome leaves the function here, skipping later rows; a wrong text is
      // recorded and the loop goes on.
      ASSERT_FALSE(r) << c.url << " -> " << *r;
      EXPECT_EQ(r.error(), c.error) << c.url;
    } else {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      EXPECT_EQ(*r, c.address) << c.url;
    }
  }
}

}  // namespace corvane::external_bridge
