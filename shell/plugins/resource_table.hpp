#pragma once
// What a page holds by number: open files, line readers, watchers, images, tray and menu handles.
// One table per page; closing an id or dropping the table releases what it holds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/json.hpp"

namespace corvane::shell::plugins {

struct Resource {
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::int64_t add(std::shared_ptr<Resource> r) {
    auto id = next_++;
    items_[id] = std::move(r);
    return id;
  }
  template <class T>
  std::shared_ptr<T> get(std::int64_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::int64_t id) { return items_.erase(id) > 0; }
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::map<std::int64_t, std::shared_ptr<Resource>> items_;
  std::int64_t next_ = 1;
};

// The `rid` member of a command's arguments; -1 when missing.
inline std::int64_t rid_arg(const Json& args, const char* key = "rid") {
  if (args.is_object() && args.contains(key) && args[key].is_number_integer()) return args[key].get<std::int64_t>();
  return -1;
}

inline std::string invalid_rid(std::int64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// "resources|close": one answer for every kind of resource.
inline std::string close_resource(ResourceTable& table, const Json& args) {
  auto rid = rid_arg(args);
  return table.close(rid) ? std::string() : invalid_rid(rid);
}

}  // namespace corvane::shell::plugins
