// The shell's own commands: app, event, window, webview and path.
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStandardPaths>

#include "shell/qt/core.hpp"

namespace corvane::shell::qt {

namespace stdfs = std::filesystem;

namespace {

// Qt gives screen geometry in device-independent pixels, and the ratio turns them into the scaled
// ones the page is told: 1280x720 at 1.5 is answered as 1920x1080. The casts cut fractions off,
// they do not round.
Answer monitor(QScreen* s) {
  if (!s) return nullptr;
  double r = s->devicePixelRatio();
  auto g = s->geometry();
  Answer m;
  m["name"] = s->name().toStdString();
  m["size"] = {{"width", int(g.width() * r)}, {"height", int(g.height() * r)}};
  m["position"] = {{"x", int(g.x() * r)}, {"y", int(g.y() * r)}};
  m["scaleFactor"] = r;
  return m;
}

// The same conversion for the rectangle of a window or a view: 800x600 at 1.25 becomes 1000x750.
Answer size_of(const QRect& g, double r) { return {{"width", int(g.width() * r)}, {"height", int(g.height() * r)}}; }
Answer pos_of(const QRect& g, double r) { return {{"x", int(g.x() * r)}, {"y", int(g.y() * r)}}; }

}  // namespace

// Answers one question about `w` and changes nothing on it. Null is a real answer here (a monitor
// that is not there), so an unknown name is told through `known` instead: it is set first and
// cleared only when no branch has returned.
Answer window_query(CvWindow& w, const std::string& c, bool* known) {
  *known = true;
  double r = w.devicePixelRatioF();
  if (c == "is_visible") return w.isVisible();
  if (c == "is_minimized") return w.isMinimized();
  if (c == "is_maximized") return w.isMaximized();
  if (c == "is_focused") return w.isActiveWindow();
  if (c == "is_fullscreen") return w.isFullScreen();
  // Derived from the size limits: an equal minimum and maximum leave nothing to resize.
  if (c == "is_resizable") return w.minimumSize() != w.maximumSize();
  if (c == "is_decorated") return !(w.windowFlags() & Qt::FramelessWindowHint);
  if (c == "is_enabled") return w.isEnabled();
  if (c == "is_closable" || c == "is_maximizable" || c == "is_minimizable") return true;
  if (c == "is_always_on_top") return bool(w.windowFlags() & Qt::WindowStaysOnTopHint);
  if (c == "title") return w.windowTitle().toStdString();
  // geometry() leaves the window manager's frame out and frameGeometry() takes it in; that is the
  // whole difference between the inner and the outer answers.
  if (c == "inner_size") return size_of(w.geometry(), r);
  if (c == "outer_size") return size_of(w.frameGeometry(), r);
  if (c == "inner_position") return pos_of(w.geometry(), r);
  if (c == "outer_position") return pos_of(w.frameGeometry(), r);
  if (c == "scale_factor") return r;
  // Judged from the palette's background, whose lightness runs from 0 to 255: #202020 (32) is
  // dark, #f0f0f0 (240) is light.
  if (c == "theme") return w.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
  if (c == "current_monitor") return monitor(w.screen());
  if (c == "primary_monitor") return monitor(QGuiApplication::primaryScreen());
  if (c == "available_monitors") {
    Answer list = Answer::array();
    for (auto* s : QGuiApplication::screens()) list.push_back(monitor(s));
    return list;
  }
  if (c == "cursor_position") {
    auto p = QCursor::pos();
    return {{"x", int(p.x() * r)}, {"y", int(p.y() * r)}};
  }
  *known = false;
  return nullptr;
}

// Dispatches on the plugin first and the command second. True means the call has been dealt with,
// by resolve or reject; false means the name was not taken and the call is still unanswered, so a
// branch must not resolve and then return false. `return call.reject(...), true` does both in one
// statement.
bool Core::core_command(PluginCall& call) {
  const std::string& p = call.plugin;
  const std::string& c = call.command;
  const Json& a = call.args;

  if (p == "app") {
    if (c == "version") call.resolve(context_.version);
    else if (c == "name") call.resolve(context_.product_name);
    else if (c == "identifier") call.resolve(context_.identifier);
    else if (c == "shell_version") call.resolve(std::string(qVersion()));
    else if (c == "bundle_type") call.resolve(nullptr);
    // Application lifecycle listeners (back button and the like) exist only on mobile systems:
    // nothing is ever delivered to them here.
    else if (c == "register_listener" || c == "remove_listener") call.resolve(nullptr);
    else return false;
    return true;
  }

  if (p == "image" || p == "resources" || p == "tray" || p == "menu") return resource_command(call);

  if (p == "event") {
    // Listeners hang on the bridge of the calling window, so without that window or its bridge no
    // event command is taken, emit included.
    CvWindow* self = find(call.label);
    if (!self || !self->bridge()) return false;
    std::string event = text_arg(a, "event");
    if (c == "listen") {
      if (event.empty()) return call.reject("listen needs an event name"), true;
      // The counter belongs to the core, so all windows draw their ids from one sequence.
      // Listening twice to the same event gives two ids, each removed on its own.
      auto id = next_listener_++;
      self->bridge()->listeners[id] = event;
      call.resolve(id);
      return true;
    }
    if (c == "unlisten") {
      // A missing, non-integer or already removed id is passed over and the call still resolves,
      // so unlisten can be repeated. Only the caller's own listeners are searched.
      if (a.is_object() && a.contains("eventId") && a["eventId"].is_number_integer())
        self->bridge()->listeners.erase(a["eventId"].get<std::int64_t>());
      call.resolve(nullptr);
      return true;
    }
    if (c == "emit" || c == "emit_to") {
      if (event.empty()) return call.reject("emit needs an event name"), true;
      Answer payload = a.is_object() && a.contains("payload") ? Answer(a["payload"]) : Answer(nullptr);
      if (c == "emit") {
        emit_event(event, payload, nullptr);
      } else {
        // The target comes as a plain string, "main", or as an object, {"label": "main"}. Any
        // other shape leaves it empty and is rejected below.
        std::string target;
        if (a.contains("target") && a["target"].is_string()) target = a["target"].get<std::string>();
        else if (a.contains("target") && a["target"].is_object()) target = text_arg(a["target"], "label");
        if (target.empty()) return call.reject("emit_to needs a target label"), true;
        emit_event(event, payload, &target);
      }
      call.resolve(nullptr);
      return true;
    }
    return false;
  }

  if (p == "window") {
    if (c == "get_all_windows") {
      Answer labels = Answer::array();
      for (auto& [label, w] : windows_) labels.push_back(label);
      call.resolve(labels);
      return true;
    }
    // Without a label the command is about the window that sent it.
    std::string label = text_arg(a, "label", call.label);
    CvWindow* w = find(label);
    auto missing = [&] { call.reject("window not found: " + label); };
    if (c == "close" || c == "destroy" || c == "show" || c == "set_focus" || c == "internal_toggle_maximize") {
      if (!w) return missing(), true;
      if (c == "close") {
        // The queued call runs only once control is back in the event loop, and the window may be
        // gone by then; the QPointer is null in that case.
        QPointer<CvWindow> target(w);
        // Closing may end the page that asked; answer first.
        call.resolve(nullptr);
        QMetaObject::invokeMethod(
            w, [target] { if (target) target->close(); }, Qt::QueuedConnection);
        return true;
      }
      if (c == "destroy") {
        call.resolve(nullptr);
        // Unlike close(), this sends no close event that could be refused. The deletion waits for
        // the event loop, so the current call still ends on a live window.
        w->deleteLater();
        return true;
      }
      if (c == "show") {
        // show() alone would leave a minimized window minimized.
        if (w->isMinimized()) w->showNormal();
        else w->show();
      } else if (c == "set_focus") {
        // raise() only changes the stacking order; keyboard focus has to be asked for separately.
        w->raise();
        w->activateWindow();
      } else {
        if (w->isMaximized()) w->showNormal();
        else w->showMaximized();
      }
      call.resolve(nullptr);
      return true;
    }
    if (!w) return missing(), true;
    bool known = false;
    Answer v = window_query(*w, c, &known);
    if (!known) return false;
    call.resolve(v);
    return true;
  }

  if (p == "webview") {
    if (c == "create_webview_window") {
      const Json& o = a.is_object() && a.contains("options") && a["options"].is_object() ? a["options"] : a;
      WindowConfig cfg;
      cfg.label = text_arg(o, "label");
      cfg.url = text_arg(o, "url", "/");
      cfg.title = text_arg(o, "title", context_.product_name);
      // Takes any JSON number and cuts it to an int, 640.9 to 640. An absent one stays distinct
      // from zero: width falls back to 800, while minWidth stays unset.
      auto num = [&](const char* k) -> std::optional<int> {
        if (o.contains(k) && o[k].is_number()) return static_cast<int>(o[k].get<double>());
        return std::nullopt;
      };
      // Only a JSON boolean counts; 1 or "true" gives the default.
      auto flag = [&](const char* k, bool def) {
        return o.contains(k) && o[k].is_boolean() ? o[k].get<bool>() : def;
      };
      cfg.width = num("width").value_or(800);
      cfg.height = num("height").value_or(600);
      cfg.min_width = num("minWidth");
      cfg.min_height = num("minHeight");
      cfg.resizable = flag("resizable", true);
      cfg.center = flag("center", false);
      cfg.focus = flag("focus", true);
      cfg.visible = flag("visible", true);
      cfg.maximized = flag("maximized", false);
      cfg.decorations = flag("decorations", true);
      if (auto r = create_window(cfg); !r) call.reject(r.error());
      else call.resolve(nullptr);
      return true;
    }
    if (c == "get_all_webviews") {
      Answer list = Answer::array();
      for (auto& [label, w] : windows_) list.push_back({{"label", label}, {"windowLabel", label}});
      call.resolve(list);
      return true;
    }
    if (c == "internal_toggle_devtools") {
      call.resolve(nullptr);
      return true;
    }
    CvWindow* w = find(text_arg(a, "label", call.label));
    if (!w) return call.reject("webview not found"), true;
    double r = w->devicePixelRatioF();
    // The position is a constant; only the size is measured, from the view and not from its
    // window.
    if (c == "webview_position") call.resolve({{"x", 0}, {"y", 0}});
    else if (c == "webview_size") call.resolve(size_of(w->view()->geometry(), r));
    else return false;
    return true;
  }

  if (p == "path") {
    if (c == "resolve_directory") {
      std::string d = text_arg(a, "directory");
      stdfs::path out;
      auto loc = [](QStandardPaths::StandardLocation l) {
        return stdfs::path(QStandardPaths::writableLocation(l).toStdString());
      };
      if (d == "AppLocalData") out = paths_.app_local_data;
      else if (d == "AppData" || d == "AppConfig") out = paths_.app_data;
      else if (d == "AppCache") out = loc(QStandardPaths::GenericCacheLocation) / context_.identifier;
      else if (d == "AppLog") out = paths_.app_local_data / "logs";
      else if (d == "Download") out = paths_.download;
      else if (d == "Document") out = paths_.document;
      else if (d == "Resource") out = paths_.resource;
      else if (d == "Home") out = loc(QStandardPaths::HomeLocation);
      else if (d == "Temp") out = stdfs::temp_directory_path();
      else if (d == "Desktop") out = loc(QStandardPaths::DesktopLocation);
      else if (d == "Picture") out = loc(QStandardPaths::PicturesLocation);
      else if (d == "Audio") out = loc(QStandardPaths::MusicLocation);
      else if (d == "Video") out = loc(QStandardPaths::MoviesLocation);
      else if (d == "Cache") out = loc(QStandardPaths::GenericCacheLocation);
      else if (d == "Config") out = loc(QStandardPaths::GenericConfigLocation);
      else if (d == "Data" || d == "LocalData") out = loc(QStandardPaths::GenericDataLocation);
      else return call.reject("unknown directory: " + d), true;
      // writableLocation gives an empty string for a place it cannot determine.
      if (out.empty()) return call.reject("the folder " + d + " is not known on this system"), true;
      call.resolve(out.string());
      return true;
    }
    // The commands from here on work on the text of the path: the file need not exist and links
    // are not followed. Only resolve asks the system for something, its working directory.
    std::string path = text_arg(a, "path");
    auto list = [&](const char* key) { return string_list(a, key); };
    if (c == "basename") {
      std::string b = stdfs::path(path).filename().string();
      std::string ext = text_arg(a, "ext");
      // The extension is compared as given, dot included: report.txt with .txt gives report, with
      // txt it gives "report.".
      if (!ext.empty() && b.ends_with(ext)) b.resize(b.size() - ext.size());
      call.resolve(b);
    } else if (c == "dirname") {
      call.resolve(stdfs::path(path).parent_path().string());
    } else if (c == "extname") {
      auto e = stdfs::path(path).extension().string();
      // extension() keeps its dot, so archive.tar.gz gives .gz and the answer is gz. The empty
      // case, .bashrc for one, is tested because substr(1) throws on an empty string.
      call.resolve(e.empty() ? e : e.substr(1));
    } else if (c == "is_absolute") {
      call.resolve(stdfs::path(path).is_absolute());
    } else if (c == "normalize") {
      call.resolve(stdfs::path(path).lexically_normal().string());
    } else if (c == "join") {
      stdfs::path out;
      // An absolute part discards what was gathered before it: /a, b, ../c give /a/c, but /a, /b
      // give /b.
      for (auto& part : list("paths")) out /= part;
      call.resolve(out.lexically_normal().string());
    } else if (c == "resolve") {
      // As join, but relative parts start from the process's working directory, so the answer is
      // absolute.
      stdfs::path out = stdfs::current_path();
      for (auto& part : list("paths")) out /= part;
      call.resolve(out.lexically_normal().string());
    } else {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace corvane::shell::qt
