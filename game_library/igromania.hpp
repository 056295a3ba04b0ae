#pragma once
// Game cards from the Igromania site: the title search and the reading of a card page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "game_library/http_client.hpp"

namespace corvane::game_library {

inline constexpr const char* kIgromaniaDefaultOrigin = "https://www.igromania.ru";
inline constexpr const char* kIgromaniaOriginVariable = "CORVANE_IGROMANIA_ORIGIN";

struct IgromaniaMatch {
  std::string display_name;
  std::string igromania_url;
  std::optional<std::string> image_url;
  std::uint8_t confidence = 0;
};

struct IgromaniaGameCard {
  std::string display_name;
  std::string source_url;
  std::optional<std::string> description;
  std::optional<std::string> image_url;
  std::vector<std::string> genre;
  std::vector<std::string> platforms;
  std::optional<std::string> publisher;
  std::optional<std::string> rating_value;
};

Answer to_answer(const IgromaniaMatch& m);
Answer to_answer(const IgromaniaGameCard& c);

// The site's origin (scheme and host, no trailing slash): the setting, else the public site.
std::string igromania_origin();

std::expected<http::Client, std::string> build_igromania_http_client();
// One GET; the error is the user's text. With `only_host`, redirects may not leave that host.
std::expected<std::string, std::string> fetch_igromania_page(http::Client& client, const std::string& url,
                                                             const std::optional<std::string>& only_host = {});

// application/x-www-form-urlencoded: "a b*~" -> "a+b*%7E".
std::string form_urlencode(std::string_view s);
// The title first, then each form with one lost apostrophe put back.
std::vector<std::string> build_query_variants(std::string_view title);
std::uint8_t score_game_title_match(std::string_view query, std::string_view site_name);

// The best match of the search answer (one JSON document) for one search text; the error is the
// JSON reader's cause.
std::expected<std::optional<IgromaniaMatch>, std::string> pick_from_search_answer(const std::string& body,
                                                                                   std::string_view search_text,
                                                                                   const std::string& origin);

// The card on one page, or nothing when the page has neither a game object nor a title.
std::optional<IgromaniaGameCard> read_igromania_card_page(std::string_view page, const std::string& source_url);
std::string decode_html_entities(std::string_view s);

// The two command bodies.
std::expected<std::optional<IgromaniaMatch>, std::string> game_library_resolve_igromania_game(
    std::string_view query, const std::string& origin);
std::expected<std::optional<IgromaniaGameCard>, std::string> game_library_parse_igromania_card(
    std::string_view url, const std::string& origin);

}  // namespace corvane::game_library
