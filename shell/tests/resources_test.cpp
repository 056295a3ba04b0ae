// Lookup rules of the resource table on a table built in the test.
#include <gtest/gtest.h>

#include "shell/resources.hpp"

namespace {

using namespace corvane::shell;

// "/docs" and "/docs/" both find the nested index and do not count as a fallback, while "/dm" gets
// the page with the flag set. "/X.js" falls back too, because case matters.
TEST(ResourceTable, ExactLookupThenNestedIndexThenThePage) {
  // One dummy byte serves every entry, since only the paths are compared.
  const unsigned char b[] = {0};
  const ResourceEntry entries[] = {
      {"/docs/index.html", b, 1, 0}, {"/index.html", b, 1, 0}, {"/photo/Лайк.png", b, 1, 0}, {"/x.js", b, 1, 0}};
  ResourceTable table{entries, {}, {}};
  struct Case {
    const char* path;
    const char* served;
    bool fell_back;
  } cases[] = {
      {"/x.js", "/x.js", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/", "/index.html", false},
      {"/dm", "/index.html", true},
      {"/settings-v2", "/index.html", true},
      {"/X.js", "/index.html", true},
      {"/photo/Лайк.png", "/photo/Лайк.png", false},
  };
  for (const auto& c : cases) {
    bool fell = false;
    auto* e = table.resolve(c.path, &fell);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->path, c.served) << c.path;
    EXPECT_EQ(fell, c.fell_back) << c.path;
  }
  // Without any entry there is no page to fall back to, so the result is null.
  ResourceTable empty{};
  EXPECT_EQ(empty.resolve("/dm"), nullptr);
}

}  // namespace
