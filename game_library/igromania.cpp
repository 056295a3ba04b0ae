/*
 * Finds a game on a game site by its title and reads the game's card page.
 * game_library_resolve_igromania_game makes spelling variants of the query, sends them to the
 * search API in turn and stops at the first one that brings a good enough match.
 * game_library_parse_igromania_card checks that an address belongs to the site, then reads the
 * page's JSON-LD, or its meta tags when no game is found there. Both return an error text for a
 * failure and an empty optional when there is nothing to show. Each call that reaches the network
 * builds its own HTTP client.
 */
#include "game_library/igromania.hpp"

#include <gumbo.h>

#include <array>
#include <cstdlib>
#include <thread>

#include "common/args.hpp"
#include "common/http_client.hpp"
#include "game_library/candidates.hpp"
#include "game_library/text.hpp"

namespace corvane::game_library {
namespace {

using namespace std::string_view_literals;

constexpr const char* kUserAgent = "Corvane/0.2 game-library";
// Counted per spelling variant, not per query. With nine waits between ten attempts, the pauses
// add at most 1.8 s to a variant, on top of the requests' own time.
constexpr int kSearchAttempts = 10;
constexpr auto kRetryWait = std::chrono::milliseconds(200);

// word is the form typed with no apostrophe ("dont"); stem is what stands before a lone "t" when
// the apostrophe became a space ("don t"). Both lead to the same contraction.
struct Contraction {
  std::string_view word, stem, contraction;
};
constexpr std::array<Contraction, 17> CONTRACTIONS = {{
    {"dont", "don", "don't"},          {"cant", "can", "can't"},       {"wont", "won", "won't"},
    {"isnt", "isn", "isn't"},          {"shant", "shan", "shan't"},    {"arent", "aren", "aren't"},
    {"wasnt", "wasn", "wasn't"},       {"hasnt", "hasn", "hasn't"},    {"hadnt", "hadn", "hadn't"},
    {"didnt", "didn", "didn't"},       {"werent", "weren", "weren't"}, {"havent", "haven", "haven't"},
    {"doesnt", "doesn", "doesn't"},    {"mustnt", "mustn", "mustn't"}, {"wouldnt", "wouldn", "wouldn't"},
    {"couldnt", "couldn", "couldn't"}, {"shouldnt", "shouldn", "shouldn't"},
}};

// A suffix is joined only to the listed pronouns, so "we ll" becomes "we'll" while "king ll" is
// left alone. Both fields are in lower case, and callers lower their words first.
struct PronounSuffix {
  std::string_view suffix;
  std::vector<std::string_view> after;
};
const std::array<PronounSuffix, 5>& pronoun_suffixes() {
  static const std::array<PronounSuffix, 5> table = {{
      {"re", {"we", "you", "they"}},
      {"ve", {"i", "we", "you", "they"}},
      {"ll", {"i", "he", "it", "we", "you", "she", "they"}},
      {"d", {"i", "he", "it", "we", "you", "she", "they"}},
      {"m", {"i"}},
  }};
  return table;
}

// Splits at plain spaces only and drops empty pieces, so its callers pass text whose white space
// is already collapsed.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Keeps the list free of empty entries and of repeats that differ only in ASCII case, since each
// entry costs a search request. The order of insertion is the order in which the variants are
// tried.
void push_query_variant(std::vector<std::string>& list, std::string_view s) {
  std::string t = collapse_whitespace(s);
  if (t.empty()) return;
  for (const auto& v : list) {
    if (text::ascii_iequals(v, t)) return;
  }
  list.push_back(std::move(t));
}

// Builds a new title with count words from start replaced by one: {don, t, stop} with start 0,
// count 2 and "don't" gives "don't stop". The words themselves stay unchanged, so each variant
// starts from the original title. start must not exceed the number of words.
std::string replace_token_span(const std::vector<std::string>& words, std::size_t start, std::size_t count,
                               const std::string& replacement) {
  std::string out;
  auto add = [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  for (std::size_t i = 0; i < start; ++i) add(words[i]);
  add(replacement);
  for (std::size_t i = start + count; i < words.size(); ++i) add(words[i]);
  return out;
}

// Carries the user's capitals over to the contraction: "DONT" gives "DON'T", "Dont" gives "Don't",
// and "dont" or "dOnt" gives "don't".
std::string match_contraction_case(std::string_view word, std::string_view contraction) {
  if (word.empty()) return std::string(contraction);
  const std::u32string w = text::to_u32(word);
  // Only letters count, so digits or marks do not stop a word from being treated as all capitals.
  bool has_non_capital = false;
  for (char32_t c : w) {
    if (text::is_alphabetic(c) && !text::is_uppercase(c)) has_non_capital = true;
  }
  if (!has_non_capital) return text::ascii_upper(contraction);
  if (text::is_uppercase(w.front())) {
    std::string out(contraction);
    if (!out.empty()) out[0] = text::ascii_upper(out.substr(0, 1))[0];  // the contractions are ASCII
    return out;
  }
  return std::string(contraction);
}

std::string without_trailing_apostrophes(std::string s) {
  while (!s.empty() && s.back() == '\'') s.pop_back();
  return s;
}

bool has_alphabetic(std::string_view s) {
  for (char32_t c : text::to_u32(s)) {
    if (text::is_alphabetic(c)) return true;
  }
  return false;
}

std::string remove_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// The kind picks between "could not open" and "could not read the page", so the user sees whether
// the site had begun to answer.
std::string http_failure_text(const http::Failure& f) {
  return (f.kind == http::FailureKind::Send ? "Не удалось открыть Игроманию: " : "Не удалось прочитать страницу Игромании: ") +
         f.message;
}

// --- the search answer -------------------------------------------------------------------------

struct SearchItem {
  // Each field is optional because the site may leave it out; pick_from_search_answer decides
  // which gaps rule an item out.
  std::optional<std::int64_t> id;
  std::optional<std::string> name, slug, image_origin, image_thumb;
  bool has_image = false;
};

using ReadError = std::string;

// Has three outcomes: a missing or null member gives an empty optional, a string gives its text,
// and any other type is an error that starts with the key. Callers put the path before it, as in
// "results[3].image.origin: ".
std::expected<std::optional<std::string>, ReadError> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string(key) + ": " + args::invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// Missing data is tolerated but wrong types are not: one member of the wrong type fails the whole
// answer, not just its item. An absent "results" means no items, while a null one is an error
// because it is not an array.
std::expected<std::vector<SearchItem>, ReadError> read_search_items(const Json& doc) {
  if (!doc.is_object()) return std::unexpected(args::invalid_type(doc, "struct IgromaniaSearchResponse"));
  std::vector<SearchItem> items;
  auto results = doc.find("results");
  if (results == doc.end()) return items;
  if (!results->is_array()) return std::unexpected("results: " + args::invalid_type(*results, "a sequence"));
  for (std::size_t i = 0; i < results->size(); ++i) {
    const Json& el = (*results)[i];
    const std::string at = "results[" + std::to_string(i) + "].";
    // Cuts the final dot off the path, since the error concerns the element itself: "results[3]:
    // ".
    if (!el.is_object()) return std::unexpected(at.substr(0, at.size() - 1) + ": " + args::invalid_type(el, "struct IgromaniaSearchItem"));
    SearchItem item;
    if (auto id = el.find("id"); id != el.end() && !id->is_null()) {
      auto r = args::read_signed(*id, INT64_MIN, INT64_MAX, "i64");
      if (!r) return std::unexpected(at + "id: " + r.error());
      item.id = *r;
    }
    auto name = optional_text(el, "name");
    if (!name) return std::unexpected(at + name.error());
    auto slug = optional_text(el, "slug");
    if (!slug) return std::unexpected(at + slug.error());
    item.name = std::move(*name);
    item.slug = std::move(*slug);
    if (auto image = el.find("image"); image != el.end() && !image->is_null()) {
      if (!image->is_object()) return std::unexpected(at + "image: " + args::invalid_type(*image, "struct IgromaniaSearchImage"));
      auto origin = optional_text(*image, "origin");
      if (!origin) return std::unexpected(at + "image." + origin.error());
      auto thumb = optional_text(*image, "thumb");
      if (!thumb) return std::unexpected(at + "image." + thumb.error());
      item.has_image = true;
      item.image_origin = std::move(*origin);
      item.image_thumb = std::move(*thumb);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// --- the card page -----------------------------------------------------------------------------

std::optional<std::string> json_text_of(const Json* v) {
  if (!v) return std::nullopt;
  switch (v->type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v->dump();
    case Json::value_t::string: {
      auto t = common::trim_ws(v->get_ref<const std::string&>());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case Json::value_t::array:
      if (v->empty()) return std::nullopt;
      return json_text_of(&(*v)[0]);
    case Json::value_t::object: {
      auto it = v->find("name");
      return it == v->end() ? std::nullopt : json_text_of(&*it);
    }
    default:
      return std::nullopt;
  }
}

// Unlike json_text_of, keeps every element of an array that yields a text. A single value becomes
// a list of one, so "RPG" and ["RPG"] read the same.
std::vector<std::string> json_text_list(const Json* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_array()) {
    for (const auto& el : *v) {
      if (auto t = json_text_of(&el)) out.push_back(std::move(*t));
    }
  } else if (auto t = json_text_of(v)) {
    out.push_back(std::move(*t));
  }
  return out;
}

// The pointer leads into obj and is valid only as long as that document lives unchanged. A missing
// member gives null, which json_text_of and json_text_list accept.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Depth first; members of an object in ascending byte order of their names (the map's order).
const Json* find_video_game_object(const Json& root) {
  // An explicit stack replaces recursion, so deeply nested page data does not use up the call
  // stack here.
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      auto type = v->find("@type");
      if (type != v->end() && type->is_string() && text::ascii_iequals(type->get_ref<const std::string&>(), "VideoGame")) {
        return v;
      }
    }
    if (v->is_object() || v->is_array()) {
      std::vector<const Json*> children;
      for (const auto& child : *v) children.push_back(&child);
      // Pushed in reverse because the stack hands back the last entry first; the first child is
      // then visited first, with its whole subtree before its next sibling.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  return nullptr;
}

struct PageParts {
  std::vector<std::string> json_ld;  // script texts in page order
  // The outer optional tells whether such a tag was seen, the inner one whether it had a content
  // attribute. A first tag without content therefore still fills the slot and blocks later ones.
  std::optional<std::optional<std::string>> og_title, title, og_description, og_image;  // first tag, its content
};

// Joins the text of direct children only, which is enough for a script element, whose content HTML
// parsing keeps as plain text. node must be an element, because v is a union.
std::string node_text(const GumboNode* node) {
  std::string out;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA || child->type == GUMBO_NODE_WHITESPACE) {
      out += child->v.text.text;
    }
  }
  return out;
}

// The result belongs to the Gumbo tree and dies with it, so callers copy what they keep.
const char* attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? a->value : nullptr;
}

// Walks the parsed tree in page order and copies the needed texts into PageParts. The copies
// matter because the tree is destroyed before the return.
PageParts read_page_parts(std::string_view page) {
  PageParts parts;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // This check must come before v.element is read: for text and comment nodes the union holds
    // another member. Template nodes carry an element as well.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_SCRIPT) {
      const char* type = attribute(node, "type");
      if (type && text::ascii_iequals(common::trim_ws(type), "application/ld+json")) parts.json_ld.push_back(node_text(node));
    } else if (el.tag == GUMBO_TAG_META) {
      const char* content = attribute(node, "content");
      auto take = [&](std::optional<std::optional<std::string>>& slot) {
        if (slot) return;  // the first such tag decides
        slot = content ? std::optional<std::string>(content) : std::nullopt;
      };
      const char* property = attribute(node, "property");
      const char* name = attribute(node, "name");
      // The sv suffix makes this compare characters; with a plain literal it would compare two
      // addresses.
      if (property && property == "og:title"sv) take(parts.og_title);
      if (property && property == "og:description"sv) take(parts.og_description);
      if (property && property == "og:image"sv) take(parts.og_image);
      if (name && name == "title"sv) take(parts.title);
    }
    // Pushed from last to first so that elements are popped in page order, on which the "first tag
    // decides" rule and the order of json_ld rest.
    for (unsigned i = el.children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return parts;
}

// Folds "no such tag" and "tag without content" into one empty result.
std::optional<std::string> meta(const std::optional<std::optional<std::string>>& slot) {
  return slot ? *slot : std::nullopt;
}

}  // namespace

Answer to_answer(const IgromaniaMatch& m) {
  Answer a = Answer::object();
  a["displayName"] = m.display_name;
  a["igromaniaUrl"] = m.igromania_url;
  // A missing image is sent as an explicit null, so the key is always present in the answer.
  a["imageUrl"] = m.image_url ? Answer(*m.image_url) : Answer(nullptr);
  a["confidence"] = m.confidence;
  return a;
}

Answer to_answer(const IgromaniaGameCard& c) {
  auto opt = [](const std::optional<std::string>& s) { return s ? Answer(*s) : Answer(nullptr); };
  Answer a = Answer::object();
  a["displayName"] = c.display_name;
  a["sourceUrl"] = c.source_url;
  a["description"] = opt(c.description);
  a["imageUrl"] = opt(c.image_url);
  a["genre"] = c.genre;
  a["platforms"] = c.platforms;
  a["publisher"] = opt(c.publisher);
  a["ratingValue"] = opt(c.rating_value);
  return a;
}

// The environment variable overrides the default address unless it is unset or blank. Trailing
// slashes are removed because callers append paths that begin with one, and the card check
// compares against origin + "/game/".
std::string igromania_origin() {
  const char* v = std::getenv(kIgromaniaOriginVariable);
  std::string origin = v && !common::trim_ws(v).empty() ? std::string(common::trim_ws(v)) : std::string(kIgromaniaDefaultOrigin);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::expected<http::Client, std::string> build_igromania_http_client() {
  // The 12 seconds cover one whole get call with its redirects; the retries in the search loop
  // each start afresh.
  auto client = http::Client::create({.user_agent = kUserAgent, .timeout = std::chrono::seconds(12)});
  if (!client) return std::unexpected("Не удалось создать HTTP-клиент: " + client.error());
  return client;
}

// Only statuses 200 to 299 count as success. Any other answer becomes an error text and its body
// is dropped.
std::expected<std::string, std::string> fetch_igromania_page(http::Client& client, const std::string& url,
                                                             const std::optional<std::string>& only_host) {
  auto r = client.get(url, only_host);
  if (!r) return std::unexpected(http_failure_text(r.error()));
  if (r->status < 200 || r->status > 299) {
    return std::unexpected("Игромания вернула статус " + common::http::status_text(r->status));
  }
  return std::move(r->body);
}

// Works on bytes, so each byte of a multi-byte UTF-8 character gets its own escape: "king's и"
// gives "king%27s+%D0%B8".
std::string form_urlencode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: a negative char would make c >> 4 a negative index into hex.
  for (unsigned char c : s) {
    if (c == ' ') {
      out += '+';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
               c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Lists spellings of the title, the typed one first, then those with an apostrophe put back:
// possessives, contractions, pronoun forms. Each variant changes one place in the original words,
// so "don t wake king s" yields one variant with "don't" and another with "king's", but none with
// both. A blank title gives an empty list.
std::vector<std::string> build_query_variants(std::string_view title) {
  const std::string base = collapse_whitespace(title);
  const std::vector<std::string> words = split_words(base);
  const std::size_t n = words.size();
  std::vector<std::string> list;
  push_query_variant(list, base);

  // Starts at 1 because a lone "s" needs a word before it: "king s road" gives "king's road". The
  // word must hold a letter, so "1990 s" is left as it is.
  for (std::size_t i = 1; i < n; ++i) {
    if (words[i] != "s" && words[i] != "S") continue;
    std::string p = without_trailing_apostrophes(words[i - 1]);
    if (!p.empty() && has_alphabetic(p)) push_query_variant(list, replace_token_span(words, i - 1, 2, p + "'s"));
  }

  for (std::size_t i = 0; i < n; ++i) {
    const std::string lower = text::ascii_lower(words[i]);
    for (const auto& row : CONTRACTIONS) {
      if (lower == row.word) {
        push_query_variant(list, replace_token_span(words, i, 1, match_contraction_case(words[i], row.contraction)));
        break;
      }
    }
    // Handles the split form: for "can t stop", i is 1, the word before matches the stem "can",
    // and both words are replaced by "can't".
    if (i >= 1 && (words[i] == "t" || words[i] == "T")) {
      // The word before may still carry its apostrophe, as in "don' t"; without this step it would
      // not match the stem.
      std::string p = without_trailing_apostrophes(words[i - 1]);
      const std::string pl = text::ascii_lower(p);
      for (const auto& row : CONTRACTIONS) {
        if (!p.empty() && pl == row.stem) {
          push_query_variant(list, replace_token_span(words, i - 1, 2, match_contraction_case(p, row.contraction)));
          break;
        }
      }
    }
  }

  for (std::size_t i = 1; i < n; ++i) {
    const std::string s = text::ascii_lower(words[i]);
    const std::string p = without_trailing_apostrophes(words[i - 1]);
    const std::string pl = text::ascii_lower(p);
    for (const auto& row : pronoun_suffixes()) {
      if (s != row.suffix) continue;
      if (std::find(row.after.begin(), row.after.end(), pl) != row.after.end()) {
        // The pronoun keeps its capitals while the suffix is lowered: "We LL" gives "We'll".
        push_query_variant(list, replace_token_span(words, i - 1, 2, p + "'" + s));
      }
      // Each suffix has a single row, so no later row can match once this one has.
      break;
    }
  }
  return list;
}

// Grades how well a site name fits the query, with the strictest test first, so the first hit is
// the highest grade. Both names are normalised, which makes an empty key on either side score 0
// instead of matching everything as a substring.
std::uint8_t score_game_title_match(std::string_view query, std::string_view site_name) {
  const std::string a = normalize_game_name(query);
  const std::string b = normalize_game_name(site_name);
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 100;
  // Catches a different word split: "dont" against "don't", normalised to "don t", scores 96.
  if (remove_spaces(a) == remove_spaces(b)) return 96;
  if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return 86;
  const auto words_a = split_words(a);
  const auto words_b = split_words(b);
  // Only the query's words must all be present, in any order, and the site name may have more:
  // "road king" against "King of the Road" scores 78.
  const bool all = std::all_of(words_a.begin(), words_a.end(), [&](const std::string& w) {
    return std::find(words_b.begin(), words_b.end(), w) != words_b.end();
  });
  return all ? 78 : 0;
}

// Returns the best-scoring item, an empty optional when the answer is readable but nothing fits,
// and an error when it cannot be read. The caller relies on that difference: empty moves it on to
// the next spelling, an error ends the search.
std::expected<std::optional<IgromaniaMatch>, std::string> pick_from_search_answer(const std::string& body,
                                                                                   std::string_view search_text,
                                                                                   const std::string& origin) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    auto pos = what.find("] ");  // drop the library's "[json.exception.parse_error.101] " tag
    return std::unexpected(pos == std::string::npos ? what : what.substr(pos + 2));
  }
  auto items = read_search_items(doc);
  if (!items) return std::unexpected(items.error());

  std::optional<IgromaniaMatch> best;
  for (const auto& item : *items) {
    // An item lacking what the result needs is skipped, not treated as an error; id and slug are
    // both required to build the card address.
    if (!item.id || !item.name || common::trim_ws(*item.name).empty()) continue;
    if (!item.slug || item.slug->size() < 5 || !item.slug->ends_with(".html")) continue;
    const std::uint8_t confidence = score_game_title_match(search_text, *item.name);
    // The lowest non-zero grade is 78, so this drops just the items that scored 0.
    if (confidence < 75) continue;
    if (best && confidence < best->confidence) continue;  // the later of equals wins
    IgromaniaMatch m;
    m.display_name = *item.name;
    m.igromania_url = origin + "/game/" + std::to_string(*item.id) + "/" + *item.slug;
    // The original picture is preferred; the thumbnail is used only when there is none, and both
    // may be missing.
    m.image_url = item.image_origin ? item.image_origin : item.image_thumb;
    m.confidence = confidence;
    best = std::move(m);
  }
  return best;
}

// Makes one pass over the whole text for each table row, each pass working on the result of the
// one before.
std::string decode_html_entities(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table = {{
      {"&quot;", "\""}, {"&#x27;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
  }};
  std::string out(s);
  for (const auto& [from, to] : table) {
    std::string next;
    std::size_t i = 0;
    while (true) {
      std::size_t j = out.find(from, i);
      if (j == std::string::npos) break;
      next.append(out, i, j - i);
      next += to;
      // The search goes on behind the match, so text just inserted is not looked at again in the
      // same pass: "&amp;amp;" becomes "&amp;".
      i = j + from.size();
    }
    next.append(out, i);
    out = std::move(next);
  }
  return out;
}

// Takes the first JSON-LD script that parses and contains a VideoGame object. Without one it falls
// back to the meta tags, where a title is required; if that is missing too, the page is not taken
// for a card and the result is empty.
std::optional<IgromaniaGameCard> read_igromania_card_page(std::string_view page, const std::string& source_url) {
  const PageParts parts = read_page_parts(page);
  for (const auto& script : parts.json_ld) {
    // An HTML parser leaves entities inside a script as they are, so they are decoded before
    // parsing. The false argument turns a syntax error into a discarded value instead of an
    // exception, and the loop moves on to the next script.
    Json value = Json::parse(decode_html_entities(script), nullptr, false);
    if (value.is_discarded()) continue;
    const Json* game = find_video_game_object(value);
    if (!game) continue;
    IgromaniaGameCard card;
    // A game without a usable name takes the page's og:title, and failing that a general word, so
    // the card is still returned.
    card.display_name = json_text_of(member(*game, "name")).value_or(meta(parts.og_title).value_or("Игра"));
    card.source_url = source_url;
    card.description = json_text_of(member(*game, "description"));
    card.image_url = json_text_of(member(*game, "image"));
    card.genre = json_text_list(member(*game, "genre"));
    card.platforms = json_text_list(member(*game, "gamePlatform"));
    card.publisher = json_text_of(member(*game, "publisher"));
    // The rating is read only from an object; a bare number or a list in its place leaves the
    // field empty.
    if (const Json* rating = member(*game, "aggregateRating"); rating && rating->is_object()) {
      card.rating_value = json_text_of(member(*rating, "ratingValue"));
    }
    return card;
  }

  auto title = meta(parts.og_title);
  if (!title) title = meta(parts.title);
  if (!title) return std::nullopt;
  // Meta tags supply only name, description and picture, so genre, platforms, publisher and rating
  // keep their defaults.
  IgromaniaGameCard card;
  card.display_name = *title;
  card.source_url = source_url;
  card.description = meta(parts.og_description);
  card.image_url = meta(parts.og_image);
  return card;
}

// Ties the search together: variants, request with retries, then scoring. An error means the
// search broke off, and an empty optional means every spelling was tried without a match.
std::expected<std::optional<IgromaniaMatch>, std::string> game_library_resolve_igromania_game(
    std::string_view query, const std::string& origin) {
  const std::string_view trimmed = common::trim_ws(query);
  // Queries shorter than two characters end here, before any client or request is made.
  if (text::char_count(trimmed) < 2) return std::optional<IgromaniaMatch>{};
  auto client = build_igromania_http_client();
  if (!client) return std::unexpected(client.error());

  for (const auto& search_text : build_query_variants(trimmed)) {
    auto endpoint = http::parse_url(origin + "/api/v2/search/games/");
    if (!endpoint) return std::unexpected("Не удалось собрать URL Игромании: " + endpoint.error());
    const std::string url = endpoint->url + "?q=" + form_urlencode(search_text);

    // A placeholder that the first attempt overwrites; std::expected has to start with something.
    std::expected<std::string, std::string> body = std::unexpected(std::string());
    // Any failure is retried, be it a lost connection or a status outside 200 to 299. There is no
    // wait after the last attempt, as nothing follows it.
    for (int attempt = 1; attempt <= kSearchAttempts; ++attempt) {
      body = fetch_igromania_page(*client, url);
      if (body) break;
      if (attempt < kSearchAttempts) std::this_thread::sleep_for(kRetryWait);
    }
    if (!body) {
      // When one spelling uses up its attempts, the whole search ends; the remaining spellings are
      // not tried.
      return std::unexpected("Игромания не ответила после " + std::to_string(kSearchAttempts) + " попыток: " + body.error());
    }
    // Scored against the spelling that was sent, not the one the user typed, so a repaired
    // apostrophe can still reach 100.
    auto match = pick_from_search_answer(*body, search_text, origin);
    if (!match) return std::unexpected("Не удалось прочитать поиск Игромании: " + match.error());
    // The first spelling with a match wins, even if a later one might score higher.
    if (*match) return match;
  }
  return std::optional<IgromaniaMatch>{};
}

// An address that is not a card of this site gives an empty optional, not an error; errors are
// kept for a client that cannot be built or a page that cannot be fetched.
std::expected<std::optional<IgromaniaGameCard>, std::string> game_library_parse_igromania_card(
    std::string_view url, const std::string& origin) {
  const std::string trimmed(common::trim_ws(url));
  // The prefix test is case-sensitive and works on the raw text, so an address typed with other
  // capitals is turned away here.
  if (!trimmed.starts_with(origin + "/game/")) return std::optional<IgromaniaGameCard>{};
  // Only pages of the site itself are fetched, and redirects may not lead elsewhere.
  auto site = http::parse_url(origin);
  auto target = http::parse_url(trimmed);
  if (!site || !target || (target->scheme != "http" && target->scheme != "https") || target->host != site->host) {
    return std::optional<IgromaniaGameCard>{};
  }
  auto client = build_igromania_http_client();
  if (!client) return std::unexpected(client.error());
  // site->host is already in lower case, as the redirect check in Client::get requires.
  auto page = fetch_igromania_page(*client, trimmed, site->host);
  if (!page) return std::unexpected(page.error());
  return read_igromania_card_page(*page, trimmed);
}

}  // namespace corvane::game_library
