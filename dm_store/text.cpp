/*
 * Builds the one-line preview of a message body in one pass, counting code points, not bytes.
 */
#include "dm_store/text.hpp"

#include <vector>

namespace corvane::dm_store {

std::string preview_of(std::string_view body) {
  std::string joined;
  std::vector<std::size_t> starts;  // byte offset of each scalar in `joined`
  bool pending_space = false;
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t start = i;
    char32_t c = common::next_code_point(body, i);
    if (common::is_unicode_space(c)) {
      // Leading white space leaves this false, and a trailing run is never written.
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        starts.push_back(joined.size());
        joined += ' ';
        pending_space = false;
      }
      starts.push_back(joined.size());
      joined.append(body.substr(start, i - start));
    }
  }
  if (starts.size() <= 80) return joined;
  // starts[77] is where the 78th character begins, so 77 remain.
  return joined.substr(0, starts[77]) + "...";
}

}  // namespace corvane::dm_store
