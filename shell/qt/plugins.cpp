// The shell's plugins on Qt: opener, file system, shell open, dialogs (shell/qt/dialogs.cpp),
// notifications and global shortcuts.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <regex>

#include "shell/plugins/fs_plugin.hpp"
#include "shell/qt/core.hpp"
#include "shell/qt/dialogs.hpp"
#include "shell/qt/global_shortcut.hpp"

namespace corvane::shell::qt {

namespace {

// Takes settings nested under "options" or given directly; arguments that are no object read as an
// empty one.
const Json& options_of(const Json& args) {
  static const Json empty = Json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

QWidget* parent_for(Core& core, const std::string& label) { return core.find(label); }

bool open_with_system(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

}  // namespace

Plugin opener(bool open_clicked_links) {
  Plugin p;
  p.name = "opener";
  p.init = [open_clicked_links](Core& core) { core.open_clicked_links = open_clicked_links; };
  p.handle = [](Core& core, PluginCall& call) {
    const auto& cap = core.context().capability;
    if (call.command == "open_url") {
      std::string url = text_arg(call.args, "url");
      // The scope is checked on the text as the page sent it. StrictMode then makes a malformed
      // address invalid instead of repairing it into a different one.
      if (!url_in_scope(url, cap.opener_urls)) return call.reject("Not allowed to open url " + url), true;
      QUrl u(QString::fromStdString(url), QUrl::StrictMode);
      if (!open_with_system(u)) return call.reject("failed to open " + url), true;
      call.resolve(nullptr);
      return true;
    }
    if (call.command == "open_path") {
      // The opener's scope holds URL patterns only: no local path is reachable through it.
      return call.reject("Not allowed to open path " + text_arg(call.args, "path")), true;
    }
    if (call.command == "reveal_item_in_dir") {
      QStringList uris;
      std::vector<std::string> paths = string_list(call.args, "paths");
      if (auto one = text_arg(call.args, "path"); !one.empty()) paths.push_back(one);
      if (paths.empty()) return call.reject("no path to reveal"), true;
      // All paths are checked before any is shown: one that is relative or missing rejects the
      // whole call.
      for (auto& s : paths) {
        QFileInfo fi(QString::fromStdString(s));
        if (!fi.isAbsolute() || !fi.exists()) return call.reject("path does not exist: " + s), true;
        uris << QUrl::fromLocalFile(fi.absoluteFilePath()).toString();
      }
      QDBusInterface fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                        QDBusConnection::sessionBus());
      bool shown = false;
      // Asks the desktop's file manager to show the items themselves; the empty string is the
      // startup id. An error reply counts as not shown and leads to the fallback.
      if (fm.isValid()) shown = fm.call("ShowItems", uris, QString()).type() != QDBusMessage::ErrorMessage;
      if (!shown) {
        // The fallback opens only the folder that holds the first path: for /home/u/a.txt that is
        // /home/u.
        QFileInfo fi(QString::fromStdString(paths.front()));
        if (!open_with_system(QUrl::fromLocalFile(fi.absolutePath())))
          return call.reject("failed to reveal " + paths.front()), true;
      }
      call.resolve(nullptr);
      return true;
    }
    return false;
  };
  return p;
}

Plugin fs() {
  Plugin p;
  p.name = "fs";
  p.handle = [](Core& core, PluginCall& call) {
    bool known = false;
    const auto& cap = core.context().capability;
    CvWindow* asking = core.find(call.label);
    // Three handlers are tried in turn: this one, then one that works on the window's resources,
    // then the watch commands. `known` tells whether a handler took the command, and `r` counts
    // only if it did. Without a window there are no write grants to pass on.
    auto r = plugins::fs_command(call.command, call.args, cap, core.paths(), &known, asking ? &asking->write_grants : nullptr);
    if (!known) {
      CvWindow* w = core.find(call.label);
      if (!w) return false;
      r = plugins::fs_handle_command(call.command, call.args, cap, core.paths(), w->resources, &known);
    }
    if (!known) return core.fs_watch_command(call);
    if (r) call.resolve(std::move(*r));
    else call.reject(r.error());
    return true;
  };
  return p;
}

Plugin shell_open() {
  Plugin p;
  p.name = "shell";
  p.handle = [](Core&, PluginCall& call) {
    if (call.command != "open") return false;
    // The default open scope: web, mail and phone addresses, never a program or a path.
    static const std::regex allowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    std::string target = text_arg(call.args, "path");
    // regex_match needs the whole text to fit, and the closing .+ wants one more character after
    // \w+: tel:12 passes, tel:1 and file:ab do not.
    if (!std::regex_match(target, allowed)) return call.reject("Not allowed to open " + target), true;
    if (!open_with_system(QUrl(QString::fromStdString(target), QUrl::StrictMode)))
      return call.reject("failed to open " + target), true;
    call.resolve(nullptr);
    return true;
  };
  return p;
}

Plugin dialog() {
  Plugin p;
  p.name = "dialog";
  p.handle = [](Core& core, PluginCall& call) {
    QWidget* parent = parent_for(core, call.label);
    Core* c = &core;
    // The dialog answers after this handler has returned, so the callback keeps a copy of the
    // label and looks the window up again instead of holding a pointer to it.
    std::string label = call.label;
    // The chosen file becomes writable for the page that asked, and for nothing else.
    auto saved = [c, label](const std::string& path) {
      // The path is normalized as text, /a/./b to /a/b. If the window has closed meanwhile, no
      // grant is made.
      if (CvWindow* w = c->find(label)) w->write_grants.insert(std::filesystem::path(path).lexically_normal());
    };
    // The reply function is copied, so that the answer does not depend on `call` still existing. A
    // cancelled dialog resolves too, with null or false.
    return open_dialog(parent, call.command, call.args, core.context().product_name,
                       [resolve = call.resolve](Answer a) { resolve(std::move(a)); }, saved);
  };
  return p;
}

void Core::show_desktop_notification(const QString& title, const QString& body) {
  auto msg = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "Notify");
  // Order and types follow the Notify method's signature, hence the explicit uint and int:
  // application, id to replace (0 for none), icon, title, body, actions, hints, and a timeout of
  // -1 for the service's default.
  msg << QString::fromStdString(context_.product_name) << uint(0) << QString() << title << body << QStringList()
      << QVariantMap() << int(-1);
  // Holds the calling thread until the service replies, for at most 5000 ms.
  QDBusReply<uint> reply = QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
  // Without a notification service the tray's balloon is the one place left to show it.
  if (!reply.isValid() && tray()) tray()->showMessage(title, body);
}

Plugin notification() {
  Plugin p;
  p.name = "notification";
  p.handle = [](Core& core, PluginCall& call) {
    const std::string& c = call.command;
    // No permission is asked for on this system: the first query answers true, the others the text
    // "granted".
    if (c == "is_permission_granted") return call.resolve(true), true;
    if (c == "request_permission" || c == "permission_state" || c == "check_permissions")
      return call.resolve("granted"), true;
    if (c == "notify" || c == "show") {
      const Json& o = options_of(call.args);
      QString title = QString::fromStdString(text_arg(o, "title", core.context().product_name));
      QString body = QString::fromStdString(text_arg(o, "body"));
      core.show_desktop_notification(title, body);
      call.resolve(nullptr);
      return true;
    }
    // Sent notifications are not tracked here, so the lists are empty and the commands below that
    // would change them are accepted without effect.
    if (c == "get_active" || c == "get_pending" || c == "list_channels") return call.resolve(Answer::array()), true;
    if (c == "register_listener" || c == "register_action_types" || c == "cancel" || c == "remove_active" ||
        c == "create_channel" || c == "delete_channel" || c == "batch")
      return call.resolve(nullptr), true;
    return false;
  };
  return p;
}

Plugin global_shortcut() {
  Plugin p;
  p.name = "global-shortcut";
  // A slot shared by both lambdas, which are made before a grabber exists: init fills it and
  // handle finds it there. It stays null when there is no X11 display.
  auto grabs = std::make_shared<std::shared_ptr<ShortcutGrabber>>();
  p.init = [grabs](Core& core) {
    // Held by value, because the handler is called on the grabber's own thread, after init has
    // returned.
    AppHandle app = core.app();
    *grabs = ShortcutGrabber::start([app](const std::string& label, const std::string& shortcut, bool pressed) {
      Answer payload{{"shortcut", shortcut}, {"state", pressed ? "Pressed" : "Released"}};
      app->emit_to(label, "corvane-internal://global-shortcut", payload);
    });
  };
  p.handle = [grabs](Core&, PluginCall& call) {
    auto& g = *grabs;
    auto list = [&] { return string_list(call.args, "shortcuts"); };
    // Asked before the check for a grabber: without X11 the answer is a plain false, not an error.
    if (call.command == "is_registered") return call.resolve(g && g->is_registered(text_arg(call.args, "shortcut"))), true;
    if (!g) return call.reject("global shortcuts need an X11 display"), true;
    if (call.command == "register") {
      // The first shortcut that fails ends the loop, and its error becomes the answer.
      for (auto& s : list())
        if (auto r = g->add(call.label, s); !r) return call.reject(r.error()), true;
      call.resolve(nullptr);
      return true;
    }
    if (call.command == "unregister") {
      // A shortcut that is not registered is passed over, so unregister can be repeated.
      for (auto& s : list()) g->remove(s);
      call.resolve(nullptr);
      return true;
    }
    return false;
  };
  return p;
}

}  // namespace corvane::shell::qt
