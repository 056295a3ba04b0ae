/*
 * Decides what a page may call and reach, by matching against the patterns of a Capability.
 * is_allowed and url_in_scope run plain text through glob_match. path_in_scope compares element by
 * element instead: it expands the folder variable of a pattern, makes the pattern's fixed part and
 * the path canonical, and uses glob_match within single elements only. No state is kept between
 * calls, and an empty pattern list grants nothing.
 */
#include "shell/capability.hpp"

#include <algorithm>

namespace corvane::shell {

namespace fs = std::filesystem;

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matcher with backtracking to the last star.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  // Trace of "a*c" against "abcc": the star first takes nothing, "c" fails on "b", so the star
  // takes "b". "c" then fits, but text is left over, so the star grows to "bc" and the last "c"
  // ends the match.
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool is_allowed(const Capability& cap, std::string_view key, std::string_view label, bool local_origin) {
  if (!local_origin) return false;
  if (cap.allowed.find(key) == cap.allowed.end()) return false;
  return std::any_of(cap.windows.begin(), cap.windows.end(), [&](const std::string& w) { return glob_match(w, label); });
}

std::string expand_path_variables(std::string_view pattern, const AppPaths& paths) {
  static const std::pair<std::string_view, fs::path AppPaths::*> vars[] = {
      {"$APPLOCALDATA", &AppPaths::app_local_data},
      {"$APPDATA", &AppPaths::app_data},
      {"$DOWNLOAD", &AppPaths::download},
      {"$RESOURCE", &AppPaths::resource},
      {"$DOCUMENT", &AppPaths::document},
  };
  for (const auto& [name, member] : vars) {
    if (pattern.starts_with(name) && (pattern.size() == name.size() || pattern[name.size()] == '/')) {
      const fs::path& base = paths.*member;
      if (base.empty()) return {};
      return base.string() + std::string(pattern.substr(name.size()));
    }
  }
  if (!pattern.empty() && pattern[0] == '$') return {};
  return std::string(pattern);
}

namespace {

std::vector<std::string> elements(const fs::path& p) {
  std::vector<std::string> out;
  // The root and the empty element after a trailing slash are dropped, so "/a/b/" and "/a/b" both
  // give {a, b}.
  for (const auto& part : p)
    if (part != "/" && !part.empty()) out.push_back(part.string());
  return out;
}

bool match_elements(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& path,
                    std::size_t ti) {
  if (pi == pat.size()) return ti == path.size();
  if (pat[pi] == "**") {
    for (std::size_t k = ti; k <= path.size(); ++k)
      if (match_elements(pat, pi + 1, path, k)) return true;
    return false;
  }
  if (ti == path.size()) return false;
  return glob_match(pat[pi], path[ti]) && match_elements(pat, pi + 1, path, ti + 1);
}

fs::path canonical_form(const fs::path& p) {
  std::error_code ec;
  // Unlike fs::canonical, this accepts a path whose tail does not exist yet, which a file about to
  // be created needs.
  auto c = fs::weakly_canonical(p, ec);
  if (ec) return p.lexically_normal();
  return c;
}

// The fixed folder a pattern starts with (up to its first wildcard element), made canonical,
// followed by the wildcard rest.
std::vector<std::string> pattern_elements(const std::string& expanded) {
  auto parts = elements(fs::path(expanded));
  std::size_t fixed = 0;
  while (fixed < parts.size() && parts[fixed].find('*') == std::string::npos) ++fixed;
  fs::path base("/");
  for (std::size_t i = 0; i < fixed; ++i) base /= parts[i];
  auto out = elements(canonical_form(base));
  out.insert(out.end(), parts.begin() + static_cast<long>(fixed), parts.end());
  return out;
}

}  // namespace

bool path_in_scope(const fs::path& path, const std::vector<std::string>& patterns, const AppPaths& paths) {
  if (!path.is_absolute()) return false;
  auto target = elements(canonical_form(path));
  for (const auto& pattern : patterns) {
    auto expanded = expand_path_variables(pattern, paths);
    if (expanded.empty() || expanded[0] != '/') continue;
    if (match_elements(pattern_elements(expanded), 0, target, 0)) return true;
  }
  return false;
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
  // Control characters and blanks never belong to an address the opener hands on.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, url); });
}

}  // namespace corvane::shell
