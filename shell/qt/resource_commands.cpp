// The commands on resources a page holds by id: images, tray icons, menus and file watchers,
// and "resources|close" for all of them.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/image_plugin.hpp"
#include "shell/qt/core.hpp"

namespace corvane::shell::qt {

// A menu, submenu or item. Menus keep their children alive, tray icons keep their menu alive, so
// closing an id in the page never pulls an entry out from under a menu that shows it.
struct MenuNode : plugins::Resource {
  std::string kind;
  std::string id;
  // Set by make from the page's resource table once the node is complete; remove finds a child by
  // this number, while find_id and menu events go by id.
  std::int64_t rid = -1;
  std::shared_ptr<QMenu> menu;      // "Menu" and "Submenu"
  std::shared_ptr<QAction> owned;   // items own their action
  // Borrowed, not owned: it points into owned, or at the action that menu carries for itself. It
  // stays null for a top-level "Menu", and that null is how attach, node_ref and need_action tell
  // such a menu apart.
  QAction* action = nullptr;        // the item, or the submenu's entry in its parent
  // Kept in the same order as the actions of the QMenu, since a position from the page is used as
  // an index here to find the place there.
  std::vector<std::shared_ptr<MenuNode>> children;
};

namespace {

using plugins::invalid_rid;
using plugins::rid_arg;

// The last reference can go while Qt still works with the object, for example inside one of its
// own signals, so the deleter leaves the deletion to the event loop.
template <class T>
std::shared_ptr<T> qt_shared(T* o) {
  return std::shared_ptr<T>(o, [](T* p) { p->deleteLater(); });
}

// Holds the name of a tray icon, not the icon: closing the handle leaves the icon in place, and
// several handles may name the same one. Each command looks the id up again in trays_.
struct TrayHandle : plugins::Resource {
  std::string id;
};

// Closing the id drops the watcher, and the connections made on it go with it, so reports stop
// there.
struct Watch : plugins::Resource {
  std::unique_ptr<QFileSystemWatcher> watcher;
};

// Watching a tree adds its folders one by one; a huge tree stops here.
constexpr int kMaxWatchedFolders = 4096;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QIcon icon_of(const plugins::ImageResource& img) {
  // QImage only wraps the pixels, with rows of width * 4 bytes (a 16 pixel row is 64 bytes), so
  // rgba must hold height such rows. The copy gives the image its own memory before the pixmap is
  // made from it.
  QImage q(img.rgba.data(), img.width, img.height, img.width * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(q.copy()));
}

// A menu argument: [rid, kind] as the page's library passes it, or the bare rid.
std::int64_t menu_rid(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_array() && !v.empty() && v[0].is_number_integer()) return v[0].get<std::int64_t>();
  return -1;
}

// Without an options object the arguments themselves serve as the options. The result is a
// reference into args, or to the static empty object, so args must outlive it.
const Json& options_of(const Json& args) {
  static const Json empty = Json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

// A value of another type counts as absent: the string "true" gives the fallback.
bool flag_of(const Json& o, const char* key, bool fallback) {
  return o.is_object() && o.contains(key) && o[key].is_boolean() ? o[key].get<bool>() : fallback;
}

// The page's names for the main modifier become Qt's: "CmdOrCtrl+Shift+K" is read as
// "Ctrl+Shift+K". An empty text gives an empty sequence, which takes a shortcut away.
QKeySequence accelerator(std::string text) {
  for (const char* mod : {"CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl"})
    if (auto at = text.find(mod); at != std::string::npos) text.replace(at, std::strlen(mod), "Ctrl");
  return QKeySequence(qs(text), QKeySequence::PortableText);
}

Answer node_ref(const MenuNode& n) {
  return {{"rid", n.rid}, {"kind", n.kind}, {"id", n.id},
          {"text", n.action ? Answer(n.action->text().toStdString()) : Answer(nullptr)}};
}

// Searches depth first below n, never testing n itself; with duplicate ids the first one met wins.
// The recursion ends because attach refuses cycles.
std::shared_ptr<MenuNode> find_id(const std::shared_ptr<MenuNode>& n, const std::string& id) {
  for (auto& c : n->children) {
    if (c->id == id) return c;
    if (auto deeper = find_id(c, id)) return deeper;
  }
  return nullptr;
}

// True also when n is the target itself, so attach can refuse both a menu put into itself and one
// put into its own descendant.
bool contains(const MenuNode& n, const MenuNode* target) {
  if (&n == target) return true;
  for (auto& c : n.children)
    if (contains(*c, target)) return true;
  return false;
}

}  // namespace

void Core::add_tray(const std::string& id, QSystemTrayIcon* icon) {
  trays_[id].icon = icon;
  QObject::connect(icon, &QSystemTrayIcon::activated, icon, [this, id](QSystemTrayIcon::ActivationReason why) {
    // The entry is looked up at each click instead of being captured, because remove_by_id erases
    // it while the icon still waits for its deferred deletion.
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    // What is neither a context nor a middle click is reported as Left, so a double click goes out
    // as type DoubleClick with button Left.
    const char* button = why == QSystemTrayIcon::Context ? "Right" : why == QSystemTrayIcon::MiddleClick ? "Middle" : "Left";
    const char* type = why == QSystemTrayIcon::DoubleClick ? "DoubleClick" : "Click";
    emit_event("corvane-internal://tray-event", {{"id", id}, {"type", type}, {"button", button}}, nullptr);
    // Only the plain left click opens the menu here; the context click is served by Qt through
    // setContextMenu.
    if (why == QSystemTrayIcon::Trigger && it->second.menu_on_left_click && it->second.menu && it->second.menu->menu)
      it->second.menu->menu->popup(QCursor::pos());
  });
}

// False means the call was not answered and is left to the caller; true means it was resolved or
// rejected here, which is what the "reject(...), true" returns express.
bool Core::fs_watch_command(PluginCall& call) {
  CvWindow* w = find(call.label);
  if (!w) return false;
  auto& table = w->resources;
  if (call.command == "unwatch") {
    auto rid = rid_arg(call.args);
    if (!table.get<Watch>(rid)) return call.reject(invalid_rid(rid)), true;
    table.close(rid);
    call.resolve(nullptr);
    return true;
  }
  if (call.command != "watch") return false;
  std::vector<std::string> list = string_list(call.args, "paths");
  if (list.empty()) return call.reject("missing or invalid `paths`"), true;
  bool recursive = flag_of(options_of(call.args), "recursive", false);
  // The watch stays local until every path has been accepted, so a rejection on the way drops the
  // watcher with the paths already added.
  auto watch = std::make_shared<Watch>();
  watch->watcher = std::make_unique<QFileSystemWatcher>();
  int folders = 0;
  for (const auto& text : list) {
    // Each path passes the scope check of the file plugin before anything is watched; the page's
    // own spelling is used only in the error text.
    auto p = plugins::fs_scoped_path(Json{{"path", text}}, "path", context_.capability, paths_);
    if (!p) return call.reject(p.error()), true;
    QString path = qs(p->string());
    if (!QFileInfo::exists(path)) return call.reject("failed to watch " + text + ": no such file or directory"), true;
    watch->watcher->addPath(path);
    if (recursive && QFileInfo(path).isDir()) {
      // QFileSystemWatcher does not descend by itself, so each folder below is added singly.
      // Symbolic links are not followed, which keeps a link to a parent from looping. The counter
      // is shared by the whole list: after 4096 folders the next test fails, and later paths are
      // still watched themselves but without their subfolders.
      QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
      while (it.hasNext() && ++folders <= kMaxWatchedFolders) watch->watcher->addPath(it.next());
    }
  }
  auto rid = table.add(watch);
  // The watcher's callbacks hold a guarded pointer, since the bridge belongs to the window and may
  // be gone when a change arrives. They capture the id and not the watch, which would otherwise
  // keep itself alive.
  QPointer<Bridge> page(w->bridge());
  auto deliver = [page, rid](const QString& path, const char* type) {
    if (!page) return;
    Answer payload{{"rid", rid}, {"type", type}, {"paths", Answer::array({path.toStdString()})}};
    page->deliver(QStringLiteral("corvane-internal://fs-watch"), QString::fromStdString(payload.dump()));
  };
  // Qt sends the same signal for a changed and for a removed file; whether the path still exists
  // tells them apart.
  QObject::connect(watch->watcher.get(), &QFileSystemWatcher::fileChanged, watch->watcher.get(),
                   [deliver](const QString& path) { deliver(path, QFileInfo::exists(path) ? "modify" : "remove"); });
  // Qt names the folder here and not the entry that changed in it, so the kind of change is left
  // open as "any".
  QObject::connect(watch->watcher.get(), &QFileSystemWatcher::directoryChanged, watch->watcher.get(),
                   [deliver](const QString& path) { deliver(path, "any"); });
  call.resolve(rid);
  return true;
}

// Chooses by plugin first, then by command. As in fs_watch_command, false leaves the call
// unanswered for the caller, and a path that returns true has answered it.
bool Core::resource_command(PluginCall& call) {
  CvWindow* w = find(call.label);
  if (!w) return false;
  auto& table = w->resources;
  const std::string& p = call.plugin;
  const std::string& c = call.command;
  const Json& a = call.args;
  auto answer = [&](std::expected<Answer, std::string> r) {
    if (r) call.resolve(std::move(*r));
    else call.reject(r.error());
    return true;
  };

  if (p == "resources") {
    if (c != "close") return false;
    auto error = plugins::close_resource(table, a);
    if (!error.empty()) return call.reject(error), true;
    call.resolve(nullptr);
    return true;
  }

  if (p == "image") {
    bool known = false;
    auto r = plugins::image_command(c, a, context_.capability, paths_, table, &known);
    // An unknown command must not be answered here: the short circuit skips answer and returns
    // false.
    return known && answer(std::move(r));
  }

  if (p == "tray") {
    const Json& o = options_of(a);
    // Null takes the menu away; otherwise the entry shares ownership of the node, because
    // QSystemTrayIcon does not own its context menu.
    auto set_menu = [&](TrayEntry& t, const Json& v) -> std::expected<void, std::string> {
      if (v.is_null()) {
        // This may drop the last reference while the icon still points at the menu. That holds
        // because qt_shared defers the deletion until after the pointer has been cleared.
        t.menu.reset();
        t.icon->setContextMenu(nullptr);
        return {};
      }
      auto m = table.get<MenuNode>(menu_rid(v));
      if (!m || !m->menu) return std::unexpected(invalid_rid(menu_rid(v)));
      t.menu = m;
      t.icon->setContextMenu(m->menu.get());
      return {};
    };
    if (c == "new") {
      std::string id = text_arg(o, "id");
      if (id.empty()) {
        static int n = 0;
        // Steps over ids that pages chose themselves: with "tray-1" taken, the first free name is
        // "tray-2".
        do id = "tray-" + std::to_string(++n);
        while (trays_.count(id));
      }
      if (trays_.count(id)) return call.reject("a tray icon with id `" + id + "` already exists"), true;
      QIcon icon = QApplication::windowIcon();
      if (o.contains("icon")) {
        auto img = plugins::image_arg(o["icon"], table);
        if (!img) return call.reject(img.error()), true;
        // Two levels of result: an error was rejected above, and an empty value means no image,
        // which keeps the application's icon.
        if (*img) icon = icon_of(**img);
      }
      // Owned by the application and not by the window, so the icon can outlast the page that made
      // it.
      auto* tray = new QSystemTrayIcon(icon, qApp);
      add_tray(id, tray);
      auto& entry = trays_[id];
      // The first name wins over the second when both are given, and with neither the menu opens
      // on a left click.
      entry.menu_on_left_click = flag_of(o, "showMenuOnLeftClick", flag_of(o, "menuOnLeftClick", true));
      if (o.contains("menu"))
        if (auto r = set_menu(entry, o["menu"]); !r) {
          // The entry goes before the icon it points to, and the reference to it is dead from here
          // on. The icon has not been shown yet, so a refused call leaves nothing on the screen.
          trays_.erase(id);
          delete tray;
          return call.reject(r.error()), true;
        }
      if (o.contains("tooltip") && o["tooltip"].is_string()) tray->setToolTip(qs(o["tooltip"].get<std::string>()));
      tray->show();
      auto handle = std::make_shared<TrayHandle>();
      handle->id = id;
      call.resolve(Answer::array({table.add(handle), id}));
      return true;
    }
    if (c == "get_by_id") {
      std::string id = text_arg(a, "id");
      if (!trays_.count(id)) return call.resolve(nullptr), true;
      auto handle = std::make_shared<TrayHandle>();
      handle->id = id;
      call.resolve(table.add(handle));
      return true;
    }
    if (c == "remove_by_id") {
      std::string id = text_arg(a, "id");
      auto it = trays_.find(id);
      if (it == trays_.end()) return call.reject("no tray icon with id `" + id + "`"), true;
      // Hidden at once because the deletion waits for the event loop. Handles that pages still
      // hold for this id stay in their tables and get the "was removed" answer below.
      it->second.icon->hide();
      it->second.icon->deleteLater();
      trays_.erase(it);
      call.resolve(nullptr);
      return true;
    }
    // The remaining tray commands address the icon through a handle. As it holds just the id, an
    // older handle reaches a new icon created later under the same id.
    auto rid = rid_arg(a);
    auto handle = table.get<TrayHandle>(rid);
    if (!handle) return call.reject(invalid_rid(rid)), true;
    auto it = trays_.find(handle->id);
    if (it == trays_.end()) return call.reject("tray icon `" + handle->id + "` was removed"), true;
    TrayEntry& t = it->second;
    if (c == "set_icon") {
      auto img = plugins::image_arg(a.contains("icon") ? a["icon"] : Json(nullptr), table);
      if (!img) return call.reject(img.error()), true;
      t.icon->setIcon(*img ? icon_of(**img) : QApplication::windowIcon());
    } else if (c == "set_menu") {
      // A missing menu counts as null and so removes the present one.
      if (auto r = set_menu(t, a.contains("menu") ? a["menu"] : Json(nullptr)); !r) return call.reject(r.error()), true;
    } else if (c == "set_tooltip") {
      t.icon->setToolTip(qs(text_arg(a, "tooltip")));
    } else if (c == "set_visible") {
      if (!a.contains("visible") || !a["visible"].is_boolean()) return call.reject("missing or invalid `visible`"), true;
      t.icon->setVisible(a["visible"].get<bool>());
    } else if (c == "set_show_menu_on_left_click") {
      t.menu_on_left_click = flag_of(a, "onLeft", true);
    } else if (c == "set_title" || c == "set_icon_as_template" || c == "set_temp_dir_path") {
      // Titles beside the icon and template icons are macOS features; the icon goes to the
      // notification area through D-Bus here, without a temporary file.
    } else {
      return false;
    }
    call.resolve(nullptr);
    return true;
  }

  if (p != "menu") return false;

  // Creates a node from its options; nested item options make their own nodes.
  std::function<std::expected<std::shared_ptr<MenuNode>, std::string>(const std::string&, const Json&)> make;
  // Puts one item into a parent: an object describes a new node, which make creates, and anything
  // else must refer to an existing one. The two lambdas call each other, so make is declared
  // before and assigned after this one.
  auto attach = [&](MenuNode& parent, const Json& item, int position) -> std::expected<void, std::string> {
    std::shared_ptr<MenuNode> child;
    if (item.is_object()) {
      // Without an explicit kind the fields decide, in this order: {"text": "Bold", "checked":
      // true} becomes a "Check", but with "items" as well it would be a "Submenu".
      std::string kind = item.contains("items") ? "Submenu" : item.contains("item") ? "Predefined"
                         : item.contains("checked") ? "Check" : "MenuItem";
      if (item.contains("kind") && item["kind"].is_string()) kind = item["kind"].get<std::string>();
      auto made = make(kind, item);
      if (!made) return std::unexpected(made.error());
      child = *made;
    } else {
      child = table.get<MenuNode>(menu_rid(item));
      if (!child) return std::unexpected(invalid_rid(menu_rid(item)));
    }
    if (!child->action || child->kind == "Menu") return std::unexpected(std::string("a menu cannot be an item of another menu"));
    // A cycle would send find_id and contains into endless recursion and let the nodes keep each
    // other alive for good.
    if (contains(*child, &parent)) return std::unexpected(std::string("a menu cannot hold itself"));
    // A negative position or one past the end means append. With three children, position 1 goes
    // before the second child, while 3 or -1 leaves before null, which insertAction takes as the
    // end.
    if (position < 0 || position > static_cast<int>(parent.children.size())) position = parent.children.size();
    QAction* before = position < static_cast<int>(parent.children.size()) ? parent.children[position]->action : nullptr;
    parent.menu->insertAction(before, child->action);
    parent.children.insert(parent.children.begin() + position, child);
    return {};
  };
  // Builds the node, then its nested items through attach, and registers it last, so children have
  // their ids before their parent. The table and the parent share ownership: closing a child's id
  // leaves it in the menu.
  make = [&](const std::string& kind, const Json& o) -> std::expected<std::shared_ptr<MenuNode>, std::string> {
    auto n = std::make_shared<MenuNode>();
    n->kind = kind;
    n->id = text_arg(o, "id");
    if (n->id.empty()) {
      static std::int64_t next = 0;
      n->id = "menu-item-" + std::to_string(++next);
    }
    QString text = qs(text_arg(o, "text"));
    if (kind == "Menu" || kind == "Submenu") {
      n->menu = qt_shared(new QMenu(text));
      // This action belongs to the QMenu, so owned stays empty for a submenu.
      if (kind == "Submenu") n->action = n->menu->menuAction();
    } else if (kind == "MenuItem" || kind == "Check" || kind == "Icon" || kind == "Predefined") {
      n->owned = qt_shared(new QAction(text));
      n->action = n->owned.get();
      if (kind == "Predefined") {
        // The predefined item is named by a string or by the first key of an object; with neither,
        // the empty name is refused below.
        std::string item = o.contains("item") && o["item"].is_string() ? o["item"].get<std::string>()
                           : o.contains("item") && o["item"].is_object() && !o["item"].empty() ? o["item"].begin().key()
                                                                                              : "";
        if (item == "Separator") {
          n->action->setSeparator(true);
        } else if (item == "Quit") {
          if (text.isEmpty()) n->action->setText(QStringLiteral("Выход"));
          AppHandle app = app_;
          QObject::connect(n->action, &QAction::triggered, n->action, [app] { app->exit(0); });
        } else {
          return std::unexpected("predefined menu item `" + item + "` is not supported here");
        }
      }
    } else {
      return std::unexpected("unknown menu item kind `" + kind + "`");
    }
    if (n->action) {
      n->action->setEnabled(flag_of(o, "enabled", true));
      if (kind == "Check") {
        n->action->setCheckable(true);
        n->action->setChecked(flag_of(o, "checked", false));
      }
      if (auto acc = text_arg(o, "accelerator"); !acc.empty()) n->action->setShortcut(accelerator(acc));
      if (kind == "Icon" && o.contains("icon")) {
        auto img = plugins::image_arg(o["icon"], table);
        if (!img) return std::unexpected(img.error());
        if (*img) n->action->setIcon(icon_of(**img));
      }
      // Predefined items do their work themselves and a submenu merely opens, so neither sends a
      // menu event. The others report their id, not their resource number.
      if (kind != "Predefined" && kind != "Submenu") {
        std::string id = n->id;
        QObject::connect(n->action, &QAction::triggered, n->action,
                         [this, id] { emit_event("corvane-internal://menu-event", Answer(id), nullptr); });
      }
    }
    if (n->menu && o.contains("items") && o["items"].is_array())
      for (const auto& item : o["items"])
        if (auto r = attach(*n, item, -1); !r) return std::unexpected(r.error());
    n->rid = table.add(n);
    return n;
  };

  if (c == "new") {
    auto made = make(text_arg(a, "kind", "Menu"), options_of(a));
    if (!made) return call.reject(made.error()), true;
    call.resolve(Answer::array({(*made)->rid, (*made)->id}));
    return true;
  }
  if (c == "create_default") {
    Json quit{{"kind", "Predefined"}, {"item", "Quit"}};
    // The inner entry has "items" and no kind, so attach makes it a submenu titled with the
    // product name, holding Quit.
    auto made = make("Menu", {{"items", Json::array({Json{{"text", context_.product_name}, {"items", {quit}}}})}});
    if (!made) return call.reject(made.error()), true;
    call.resolve(Answer::array({(*made)->rid, (*made)->id}));
    return true;
  }
  if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp") return call.resolve(nullptr), true;

  auto rid = rid_arg(a);
  auto n = table.get<MenuNode>(rid);
  if (!n) return call.reject(invalid_rid(rid)), true;
  // On false the call has already been rejected, so the caller must return true without answering
  // again. The same goes for need_action.
  auto need_menu = [&] {
    if (!n->menu) call.reject("menu item `" + n->id + "` has no items");
    return bool(n->menu);
  };
  auto need_action = [&] {
    if (!n->action) call.reject("a menu has no text or state of its own");
    return n->action != nullptr;
  };

  if (c == "append" || c == "prepend" || c == "insert") {
    if (!need_menu()) return true;
    Json items = a.contains("items") ? a["items"] : Json(nullptr);
    // A single item is accepted in place of a list. A reference such as [7, "Submenu"] is itself
    // an array, so a number followed by a string is taken as one item and wrapped, while [7, 9]
    // stays a list of two bare ids.
    if (!items.is_array() || (!items.empty() && items[0].is_number_integer() && items.size() == 2 && items[1].is_string()))
      items = Json::array({items});
    int position = c == "append" ? -1 : 0;
    if (c == "insert") {
      if (!a.contains("position") || !a["position"].is_number_integer()) return call.reject("missing or invalid `position`"), true;
      position = a["position"].get<int>();
    }
    for (const auto& item : items) {
      if (auto r = attach(*n, item, position); !r) return call.reject(r.error()), true;
      // Advancing keeps the given order: A and B prepended land at 0 and 1. For append the
      // position stays -1, so each goes to the current end.
      if (position >= 0) ++position;
    }
    call.resolve(nullptr);
    return true;
  }
  if (c == "remove" || c == "remove_at") {
    if (!need_menu()) return true;
    int at = -1;
    if (c == "remove_at") {
      if (a.contains("position") && a["position"].is_number_integer()) at = a["position"].get<int>();
    } else {
      auto target = menu_rid(a.contains("item") ? a["item"] : Json(nullptr));
      // Looks at direct children only; an item inside a submenu is not found from here.
      for (std::size_t i = 0; i < n->children.size(); ++i)
        if (n->children[i]->rid == target) at = static_cast<int>(i);
    }
    if (at < 0 || at >= static_cast<int>(n->children.size())) {
      // Removing a named item that is not there is an error, but a missing or out of range
      // position is answered with null.
      if (c == "remove") return call.reject("the item is not in this menu"), true;
      return call.resolve(nullptr), true;
    }
    // This reference keeps the child alive after it leaves the list, since node_ref reads it
    // afterwards.
    auto child = n->children[at];
    n->menu->removeAction(child->action);
    n->children.erase(n->children.begin() + at);
    call.resolve(c == "remove_at" ? node_ref(*child) : Answer(nullptr));
    return true;
  }
  if (c == "items") {
    if (!need_menu()) return true;
    Answer list = Answer::array();
    for (auto& child : n->children) list.push_back(node_ref(*child));
    call.resolve(list);
    return true;
  }
  if (c == "get") {
    if (!need_menu()) return true;
    auto found = find_id(n, text_arg(a, "id"));
    call.resolve(found ? node_ref(*found) : Answer(nullptr));
    return true;
  }
  if (c == "popup") {
    if (!need_menu()) return true;
    QPoint at = QCursor::pos();
    CvWindow* target = find(text_arg(a, "window", call.label));
    if (target && a.contains("at") && a["at"].is_object()) {
      const Json& pos = a["at"];
      // The given point is relative to the window: with its content at (100, 50) on the screen,
      // {x: 20, y: 30} opens the menu at (120, 80). Without a target or a point the cursor's
      // position stands.
      at = target->mapToGlobal(QPoint(pos.value("x", 0), pos.value("y", 0)));
    }
    // Returns at once, so the call is resolved while the menu is still open.
    n->menu->popup(at);
    call.resolve(nullptr);
    return true;
  }
  if (c == "set_as_app_menu" || c == "set_as_window_menu") {
    if (!need_menu()) return true;
    std::vector<CvWindow*> targets;
    if (c == "set_as_app_menu") targets = all();
    else if (auto* one = find(text_arg(a, "window", call.label))) targets.push_back(one);
    else return call.reject("window not found"), true;
    for (auto* t : targets) {
      auto* bar = new QMenuBar(t);
      // The bar shows the menu's own actions, not copies: a text or enabled state set later
      // through the node appears in each window that got them.
      bar->addActions(n->menu->actions());
      t->setMenuBar(bar);
    }
    call.resolve(nullptr);
    return true;
  }
  // What follows reads or changes the action, which a top-level "Menu" lacks.
  if (!need_action()) return true;
  QAction* act = n->action;
  if (c == "text") call.resolve(act->text().toStdString());
  else if (c == "set_text") act->setText(qs(text_arg(a, "text"))), call.resolve(nullptr);
  else if (c == "is_enabled") call.resolve(act->isEnabled());
  else if (c == "set_enabled") act->setEnabled(flag_of(a, "enabled", true)), call.resolve(nullptr);
  else if (c == "is_checked") call.resolve(act->isChecked());
  else if (c == "set_checked") act->setChecked(flag_of(a, "checked", false)), call.resolve(nullptr);
  else if (c == "set_accelerator") act->setShortcut(accelerator(text_arg(a, "accelerator"))), call.resolve(nullptr);
  else if (c == "set_icon") {
    auto img = plugins::image_arg(a.contains("icon") ? a["icon"] : Json(nullptr), table);
    if (!img) return call.reject(img.error()), true;
    // An empty result clears the icon, unlike a tray icon, which falls back to the application's.
    act->setIcon(*img ? icon_of(**img) : QIcon());
    call.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace corvane::shell::qt
