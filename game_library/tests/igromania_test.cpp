/*
 * Exercises the Igromania lookup from its text rules up to whole HTTP exchanges. Query variants,
 * title scores and encodings are checked directly; search and card parsing run against a loopback
 * server; the last test covers the origin setting. A network test creates a SiteDouble, fills it
 * with answers or pages and passes its origin to the function under test, then often reads the
 * recorded targets to see what was sent. Results have two layers, an error or a success that may
 * hold nothing, which is why the tests unwrap them twice.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include "game_library/igromania.hpp"

using namespace corvane::game_library;

TEST(IgromaniaRules, QueryVariants) {
  using V = std::vector<std::string>;
  struct Case {
    const char* title;
    V variants;
  } cases[] = {
      {"Dont Starve", {"Dont Starve", "Don't Starve"}},
      {"DONT STARVE", {"DONT STARVE", "DON'T STARVE"}},
      {"dont  starve ", {"dont starve", "don't starve"}},
      {"Don t Starve", {"Don t Starve", "Don't Starve"}},
      {"Don' t Starve", {"Don' t Starve", "Don't Starve"}},
      {"Assassin s Creed", {"Assassin s Creed", "Assassin's Creed"}},
      {"7 s", {"7 s"}},
      {"I m Alive", {"I m Alive", "I'm Alive"}},
      {"THEY RE here", {"THEY RE here", "THEY're here"}},
      {"I re", {"I re"}},
      {"Dont Look Back I m", {"Dont Look Back I m", "Don't Look Back I m", "Dont Look Back I'm"}},
      {"Shouldnt shouldnt", {"Shouldnt shouldnt", "Shouldn't shouldnt", "Shouldnt shouldn't"}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_query_variants(c.title), c.variants) << c.title;
}

TEST(IgromaniaRules, TitleScores) {
  // The rows step down through the kinds of match: 100 for names equal after normalising, 96 when
  // only the spacing differs, 86 when one contains the other, even inside a word as in "war" and
  // "Warcraft", 78 when the query words occur in another order. "Witcher 4" gets 0 because the 4
  // is not found, and "---" because normalising leaves nothing of it.
  struct Case {
    const char* query;
    const char* name;
    int score;
  } cases[] = {
      {"Half-Life", "Half Life", 100},
      {"HalfLife", "Half-Life", 96},
      {"Witcher 3", "The Witcher 3: Wild Hunt", 86},
      {"war", "Warcraft", 86},
      {"Hunt Witcher", "The Witcher 3: Wild Hunt", 78},
      {"Witcher 4", "The Witcher 3", 0},
      {"---", "Anything", 0},
      {"Ведьмак", "ВЕДЬМАК", 100},
  };
  for (const auto& c : cases) EXPECT_EQ(score_game_title_match(c.query, c.name), c.score) << c.query << " / " << c.name;
}

TEST(IgromaniaRules, FormEncodingAndEntities) {
  // This is form encoding, not plain percent-encoding: a space turns into a plus sign, the
  // asterisk stays, and the tilde is escaped.
  EXPECT_EQ(form_urlencode("Don't Starve*-._~"), "Don%27t+Starve*-._%7E");
  // Escaping works on UTF-8 bytes, so each Cyrillic letter gives two escapes: the first one is D0
  // 92.
  EXPECT_EQ(form_urlencode("Ведьмак"), "%D0%92%D0%B5%D0%B4%D1%8C%D0%BC%D0%B0%D0%BA");
  EXPECT_EQ(decode_html_entities("Tom &amp;amp; Jerry"), "Tom &amp; Jerry");
  // The ampersand entity is decoded before the others, so "&amp;lt;" becomes "&lt;" and then "<".
  // It is decoded only once, though, which is why "&amp;amp;" above stops at "&amp;". Entities
  // outside the handled set, such as "&nbsp;", stay as they are.
  EXPECT_EQ(decode_html_entities("&amp;lt; &quot;a&#x27;b&#39;&gt; &nbsp;"), "< \"a'b'> &nbsp;");
}

namespace {

// A loopback stand-in for the game-card site: the search endpoint answers from a table of search
// texts, card pages from a table of paths.
class SiteDouble {
 public:
  SiteDouble() {
    // The system picks a free port, so tests running side by side do not collide. The port is
    // known before the server thread starts, and the handlers can build addresses from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get("/api/v2/search/games/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Recorded before any branch, so failed requests count as attempts too. The target keeps its
      // escapes, which lets tests check the encoding, while the q parameter read below is already
      // decoded.
      targets_.push_back(req.target);
      user_agents_.push_back(req.get_header_value("User-Agent"));
      auto q = req.get_param_value("q");
      if (q == "Broken Site") {
        res.status = 500;
        return;
      }
      // An unknown text gets a well-formed empty list, not an error, so the client carries on with
      // its next variant.
      auto it = search_.find(q);
      res.set_content(it == search_.end() ? R"({"results":[]})" : it->second, "application/json");
    });
    server_.Get(R"(/game/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      targets_.push_back(req.target);
      if (req.path == "/game/moved") return res.set_redirect(origin() + "/game/1/witcher.html");
      // Redirects to the same port under another host name. The page could well be served there,
      // so it is the host rule that the test sees at work, not a dead address.
      if (req.path == "/game/away") {
        return res.set_redirect("http://localhost:" + std::to_string(port_) + "/game/1/witcher.html");
      }
      if (req.path == "/game/teapot") {
        // A status without a standard reason phrase, to check the text used in its place.
        res.status = 599;
        return;
      }
      auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html; charset=utf-8");
    });
    // The constructor returns only once the server is running, so a test cannot send a request too
    // early, and the destructor cannot call stop() before listening has begun.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() has to come first: listen_after_bind() returns only after it, so joining earlier would
  // block for ever. Without the join, destroying the running thread object would end the process.
  ~SiteDouble() {
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A second call with the same text replaces the answer, and the test of unreadable answers
  // relies on that. The lock is needed because handlers read the table on server threads.
  void search(std::string q, std::string json) {
    std::lock_guard lock(mutex_);
    search_[std::move(q)] = std::move(json);
  }
  void page(std::string path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[std::move(path)] = std::move(html);
  }
  // Returns a copy made under the lock, so the caller can compare it while the server goes on
  // recording.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> user_agents() {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> search_, pages_;
  std::vector<std::string> targets_, user_agents_;
};

}  // namespace

TEST(IgromaniaSearch, BestMatchAndConfidence) {
  SiteDouble site;
  // Id 1 only contains the query and scores 86. Ids 4 and 5 both score 100, because "witcher-3"
  // normalises to "witcher 3". Unknown members such as "extra", a null image origin and an entry
  // without an id must not make the whole answer unreadable.
  site.search("Witcher 3", R"({"total": 6, "results": [
    {"id": 1, "name": "The Witcher 3: Wild Hunt", "slug": "the-witcher-3.html", "image": {"origin": null, "thumb": "t.jpg"}},
    {"id": 2, "name": "Witcher 3", "slug": "w3.HTML"},
    {"name": "Witcher 3", "slug": "noid.html"},
    {"id": 3, "name": "Witcher 3", "slug": "html"},
    {"id": 4, "name": "Witcher 3", "slug": "first.html", "extra": [1, 2]},
    {"id": 5, "name": "witcher-3", "slug": "second.html", "image": {"origin": "/img/o.jpg", "thumb": "t2.jpg"}},
    {"id": 6, "name": "   ", "slug": "blank.html"}
  ]})");
  site.search("Neg Game", R"({"results": [{"id": -5, "name": "Neg Game", "slug": "x.html"}]})");
  site.search("Wild Hunt",
              R"({"results": [{"id": 1, "name": "The Witcher 3: Wild Hunt", "slug": "w.html", "image": {"thumb": "t.jpg"}}]})");

  auto m = game_library_resolve_igromania_game("  Witcher 3 ", site.origin());
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(*m);
  EXPECT_EQ((*m)->display_name, "witcher-3");  // the later of two equal matches
  EXPECT_EQ((*m)->igromania_url, site.origin() + "/game/5/second.html");
  // The origin image is preferred to the thumb, and its address is passed on as the site wrote it,
  // without the site's origin in front.
  EXPECT_EQ((*m)->image_url, "/img/o.jpg");
  EXPECT_EQ((*m)->confidence, 100);

  // Ids are signed, so a negative one is accepted and goes into the address with its sign.
  auto neg = game_library_resolve_igromania_game("Neg Game", site.origin());
  ASSERT_TRUE(neg && *neg);
  EXPECT_EQ((*neg)->igromania_url, site.origin() + "/game/-5/x.html");
  EXPECT_FALSE((*neg)->image_url);

  // There is no origin image here, so the thumb is used. The comparison of the dumped text below
  // also fixes the order of the members.
  auto partial = game_library_resolve_igromania_game("Wild Hunt", site.origin());
  ASSERT_TRUE(partial && *partial);
  EXPECT_EQ((*partial)->confidence, 86);
  EXPECT_EQ(to_answer(**partial).dump(), R"({"displayName":"The Witcher 3: Wild Hunt","igromaniaUrl":")" + site.origin() +
                                             R"(/game/1/w.html","imageUrl":"t.jpg","confidence":86})");

  for (const auto& ua : site.user_agents()) EXPECT_EQ(ua, "Corvane/0.2 game-library");
}

TEST(IgromaniaSearch, VariantsShortQueriesAndEmptyAnswers) {
  SiteDouble site;
  site.search("Don't Starve", R"({"results": [{"id": 9, "name": "Don't Starve", "slug": "ds.html"}]})");
  site.search("No Results", R"({"count": 0})");

  // The first variant meets the default empty list, so the second is sent and finds the game. The
  // two targets show the order, with the apostrophe sent as %27.
  auto m = game_library_resolve_igromania_game("Dont Starve", site.origin());
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->display_name, "Don't Starve");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/api/v2/search/games/?q=Dont+Starve",
                                                      "/api/v2/search/games/?q=Don%27t+Starve"}));

  // One letter is left after trimming, which is too short to search for. That is a success without
  // a match, not an error, and two letters are the shortest text sent here.
  auto one_letter = game_library_resolve_igromania_game("  a ", site.origin());
  ASSERT_TRUE(one_letter);
  EXPECT_FALSE(*one_letter);
  EXPECT_EQ(site.targets().size(), 2u);  // nothing was sent

  auto two_letters = game_library_resolve_igromania_game("ab", site.origin());
  ASSERT_TRUE(two_letters);
  EXPECT_FALSE(*two_letters);
  EXPECT_EQ(site.targets().size(), 3u);

  // A missing results member counts as an empty list, whereas a null one is an error in the next
  // test.
  auto none = game_library_resolve_igromania_game("No Results", site.origin());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(IgromaniaSearch, UnreadableAnswersEndTheSearch) {
  SiteDouble site;
  // Each cause names the path to the bad value, such as results[0].id, and wrong types are refused
  // instead of converted: neither "7" nor 7.5 passes as an id.
  struct Case {
    const char* body;
    const char* cause_part;
  } cases[] = {
      {R"({"results": [{"id": "7", "name": "Dont Bad", "slug": "x.html"}]})",
       "results[0].id: invalid type: string \"7\", expected i64"},
      {R"({"results": [{"id": 7.5}]})", "results[0].id: invalid type: floating point"},
      {R"({"results": null})", "results: invalid type: null, expected a sequence"},
      {R"({"results": [{"id": 1, "name": 5}]})", "results[0].name: invalid type: integer `5`, expected a string"},
      {R"({"results": [{"id": 1, "image": {"origin": 1}}]})", "results[0].image.origin: invalid type"},
      {"<html>busy</html>", "syntax error"},
  };
  for (const auto& c : cases) {
    site.search("Dont Bad", c.body);
    // Targets add up over the loop, so each round counts from its own start. Exactly one more
    // request proves both that an unreadable answer is not retried and that it stops the remaining
    // variants.
    const auto before = site.targets().size();
    auto r = game_library_resolve_igromania_game("Dont Bad", site.origin());
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with("Не удалось прочитать поиск Игромании: ")) << r.error();
    EXPECT_NE(r.error().find(c.cause_part), std::string::npos) << r.error();
    EXPECT_EQ(site.targets().size(), before + 1);  // "Don't Bad" was not tried
  }
}

TEST(IgromaniaSearch, TenAttemptsThenTheLastFailure) {
  SiteDouble site;
  // A steady clock is used so that a change of the system time cannot upset the measured pause.
  auto start = std::chrono::steady_clock::now();
  auto r = game_library_resolve_igromania_game("Broken Site", site.origin());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Игромания не ответила после 10 попыток: Игромания вернула статус 500 Internal Server Error");
  EXPECT_EQ(site.targets().size(), 10u);
  // Ten attempts have nine pauses between them, so at least 9 * 200 = 1800 ms must pass. Only the
  // lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9 * 200));

  // A connection that fails is retried like a bad status. Only the start of the text is compared,
  // because the cause after it can vary.
  auto refused = game_library_resolve_igromania_game("Anything", "http://127.0.0.1:1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Игромания не ответила после 10 попыток: Не удалось открыть Игроманию: "))
      << refused.error();

  // The bracket of the IPv6 address is never closed, so no URL can be built. The message has no
  // attempt count: this failure comes before the retries.
  auto bad_origin = game_library_resolve_igromania_game("Anything", "http://[::1");
  ASSERT_FALSE(bad_origin);
  EXPECT_TRUE(bad_origin.error().starts_with("Не удалось собрать URL Игромании: ")) << bad_origin.error();
}

namespace {

// The og tags and the BreadcrumbList script stand before the game object as decoys, and no value
// may come from them. The object itself mixes shapes: the genre list holds a string, an object
// with a name, a number, an object without a name and a blank, of which the first three survive as
// "RPG", "Экшен" and "5".
const char* kFullCard = R"(<!doctype html>
<html><head>
<title>Ведьмак 3 — Игромания</title>
<meta property="og:title" content="OG Title">
<meta property="og:description" content="OG description">
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "BreadcrumbList", "itemListElement": []}</script>
<script type="application/ld+json">
{"@context": "https://schema.org", "@type": "VideoGame", "name": "  Ведьмак 3: Дикая Охота ",
 "description": "RPG &amp; приключения", "image": ["https://img.example/1.jpg", "https://img.example/2.jpg"],
 "genre": ["RPG", {"@type": "Thing", "name": "Экшен"}, 5, {"x": 1}, "  "], "gamePlatform": "PC",
 "publisher": {"@type": "Organization", "name": "CD Projekt RED"}, "aggregateRating": {"ratingValue": 4.5}}
</script>
</head><body><h1>Ведьмак 3</h1></body></html>)";

}  // namespace

TEST(IgromaniaCard, EveryMemberFromTheGameObject) {
  SiteDouble site;
  site.page("/game/1/witcher.html", kFullCard);
  const std::string url = site.origin() + "/game/1/witcher.html";

  // The address is trimmed first, and the trimmed form is what sourceUrl reports. A single
  // platform string becomes a list of one, the first of the images is taken, and the numeric
  // rating turns into text.
  auto card = game_library_parse_igromania_card("  " + url + "\n", site.origin());
  ASSERT_TRUE(card) << card.error();
  ASSERT_TRUE(*card);
  EXPECT_EQ(to_answer(**card).dump(),
            R"({"displayName":"Ведьмак 3: Дикая Охота","sourceUrl":")" + url +
                R"(","description":"RPG & приключения","imageUrl":"https://img.example/1.jpg",)"
                R"("genre":["RPG","Экшен","5"],"platforms":["PC"],"publisher":"CD Projekt RED","ratingValue":"4.5"})");

  // A redirect within the same origin is followed, but source_url keeps the address that was asked
  // for, not the one that answered.
  auto moved = game_library_parse_igromania_card(site.origin() + "/game/moved", site.origin());
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->display_name, "Ведьмак 3: Дикая Охота");
  EXPECT_EQ((*moved)->source_url, site.origin() + "/game/moved");
}

TEST(IgromaniaCard, PagesOfOtherShapes) {
  // A game object is found at any of the depths tried and whatever the case of its type, but not
  // when the type is a list. With one, the name falls back to og:title and then to "Игра", while
  // og:description stays unused. Without one, the meta tags supply the card: the first og:title
  // wins, even an empty one, then the title tag, and with neither there is no card. Entities are
  // decoded before the JSON is parsed, so "&quot;" breaks its script and the next script is read.
  struct Case {
    const char* name;
    const char* html;
    const char* answer;  // the card's JSON without sourceUrl, or "null"
  } cases[] = {
      {"nested game object",
       R"(<script type="application/ld+json">{"@type": "Product", "offers": {"itemOffered": {"@type": "videogame", "name": "X"}}}</script>
          <meta property="og:description" content="ignored">)",
       R"({"displayName":"X","description":null,"imageUrl":null,"genre":[],"platforms":[],"publisher":null,"ratingValue":null})"},
      {"game object without a name",
       R"(<meta property="og:title" content="Y"><script type="application/ld+json">{"@type": "VideoGame", "image": {"url": "u"}, "genre": "RPG", "aggregateRating": {"ratingValue": " 4.5 "}}</script>)",
       R"({"displayName":"Y","description":null,"imageUrl":null,"genre":["RPG"],"platforms":[],"publisher":null,"ratingValue":"4.5"})"},
      {"neither name nor og:title",
       R"(<meta name="title" content="T"><script type="application/ld+json">{"@type": "VideoGame"}</script>)",
       R"({"displayName":"Игра","description":null,"imageUrl":null,"genre":[],"platforms":[],"publisher":null,"ratingValue":null})"},
      {"entity that breaks the JSON, then a second script",
       R"(<script type="application/ld+json">{"@type": "VideoGame", "name": "&quot;Q&quot;"}</script>
          <script type="application/ld+json">[{"@type": ["VideoGame"]}, {"@type": "VIDEOGAME", "name": "Second", "gamePlatform": ["PC", "PS5"]}]</script>)",
       R"({"displayName":"Second","description":null,"imageUrl":null,"genre":[],"platforms":["PC","PS5"],"publisher":null,"ratingValue":null})"},
      {"meta tags only",
       R"(<meta content="Tom &amp;amp; Jerry" property="og:title"><meta property="og:description" content="a > b">
          <meta property="og:image" content="/i.png"><meta property="og:title" content="later">)",
       R"({"displayName":"Tom &amp; Jerry","description":"a > b","imageUrl":"/i.png","genre":[],"platforms":[],"publisher":null,"ratingValue":null})"},
      {"empty og:title",
       R"(<meta property="og:title" content=""><meta name="title" content="T">)",
       R"({"displayName":"","description":null,"imageUrl":null,"genre":[],"platforms":[],"publisher":null,"ratingValue":null})"},
      {"only the title meta tag",
       R"(<meta name="title" content="Title Only"><meta property="og:image" content="p.jpg">)",
       R"({"displayName":"Title Only","description":null,"imageUrl":"p.jpg","genre":[],"platforms":[],"publisher":null,"ratingValue":null})"},
      {"no game and no title",
       R"(<html><head><title>Page</title><meta property="og:type" content="game"></head></html>)", "null"},
      {"type outside a script",
       R"(<p>type="application/ld+json">{"@type":"VideoGame","name":"Z"}</script></p>)", "null"},
  };
  SiteDouble site;
  for (std::size_t i = 0; i < std::size(cases); ++i) site.page("/game/" + std::to_string(i), cases[i].html);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string url = site.origin() + "/game/" + std::to_string(i);
    auto card = game_library_parse_igromania_card(url, site.origin());
    ASSERT_TRUE(card) << cases[i].name << ": " << card.error();
    // No card is right only for rows that say "null". A card returned for such a row fails below,
    // as its JSON can never equal that text.
    if (!*card) {
      EXPECT_STREQ(cases[i].answer, "null") << cases[i].name;
      continue;
    }
    auto json = to_answer(**card);
    // The port differs from run to run, so the address is checked here and removed before the
    // comparison with the fixed text.
    EXPECT_EQ(json["sourceUrl"], url);
    json.erase("sourceUrl");
    EXPECT_EQ(json.dump(), cases[i].answer) << cases[i].name;
  }
}

TEST(IgromaniaCard, AddressesAndFailures) {
  SiteDouble site;
  site.page("/game/1/witcher.html", kFullCard);
  const std::string o = site.origin();
  // The colon is kept, so the port can be appended directly to a host name.
  const std::string port = o.substr(o.rfind(':'));
  std::string upper_scheme = o;
  upper_scheme.replace(0, 4, "HTTP");
  for (const std::string& url : {std::string(), o + "/news/1", upper_scheme + "/game/1/witcher.html",
                                 "http://localhost" + port + "/game/1/witcher.html", o + "/gamex"}) {
    auto r = game_library_parse_igromania_card(url, o);
    ASSERT_TRUE(r) << url;
    EXPECT_FALSE(*r) << url;
  }
  EXPECT_TRUE(site.targets().empty());  // none of them was fetched

  // These messages carry no attempt count, unlike those of the search.
  struct Case {
    const char* path;
    std::string error;
  } failures[] = {
      {"/game/missing", "Игромания вернула статус 404 Not Found"},
      {"/game/teapot", "Игромания вернула статус 599 <unknown status code>"},
      {"/game/away",
       "Не удалось открыть Игроманию: redirect to another host refused: http://localhost" + port + "/game/1/witcher.html"},
  };
  for (const auto& f : failures) {
    auto r = game_library_parse_igromania_card(o + f.path, o);
    ASSERT_FALSE(r) << f.path;
    EXPECT_EQ(r.error(), f.error);
  }
  // The address matches the origin given, so it passes the address check and fails only at the
  // connection.
  auto refused = game_library_parse_igromania_card("http://127.0.0.1:1/game/1", "http://127.0.0.1:1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Не удалось открыть Игроманию: ")) << refused.error();
}

// The environment belongs to the whole process, so the variable is cleared at the start, against a
// value from outside, and again at the end, for the tests that follow.
TEST(IgromaniaSetting, OriginComesFromTheEnvironment) {
  ::unsetenv(kIgromaniaOriginVariable);
  EXPECT_EQ(igromania_origin(), "https://www.igromania.ru");
  ::setenv(kIgromaniaOriginVariable, " http://127.0.0.1:8123/ ", 1);
  // Blanks and the closing slash are removed; paths that begin with a slash are appended to the
  // origin, and would otherwise get two.
  EXPECT_EQ(igromania_origin(), "http://127.0.0.1:8123");
  ::setenv(kIgromaniaOriginVariable, "  ", 1);
  // A blank value counts as unset.
  EXPECT_EQ(igromania_origin(), "https://www.igromania.ru");
  ::unsetenv(kIgromaniaOriginVariable);
}
