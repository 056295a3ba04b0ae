/*
 * Runs the application on one GUI thread: a local HTTP server supplies the pages, labelled windows
 * show them, and a per-window bridge carries commands in and answers and events out. Builder::run
 * puts the pieces up in a fixed order, then enters the event loop, where the first queued turn
 * opens the windows and calls the setup hook. A page's command reaches Core::handle_call, which
 * checks it and passes it to a plugin or to the host's handler. Answers may come from other
 * threads, so they and the application handle hop to the GUI thread through post_to_gui or
 * run_on_gui. The map windows_ is the shared record that events, dialogs and handles look windows
 * up in.
 */
#include "shell/qt/qt_shell.hpp"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QWebEngineContextMenuRequest>
#include <QPalette>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "common/text.hpp"
#include "platform/keep_above.hpp"
#include "shell/qt/bootstrap_js.hpp"
#include "shell/qt/composition.hpp"
#include "shell/qt/core.hpp"
#include "shell/qt/dialogs.hpp"

namespace corvane::shell::qt {

namespace stdfs = std::filesystem;

namespace {
// Whether the event loop still serves queued calls; a caller that would wait for a call that no
// loop runs must not block (the task runtime joins its threads at exit).
std::atomic<bool> loop_running{false};
}  // namespace

// False as well while no application object exists, so callers then take the cross-thread path,
// which finds no instance and does nothing.
bool on_gui_thread() { return qApp && QThread::currentThread() == qApp->thread(); }

// On the GUI thread f runs before this returns, so a caller there must expect its effects at once.
// From another thread it is queued and the caller goes on, so whatever f captures has to outlive
// the call. Without an application object f is dropped.
void post_to_gui(std::function<void()> f) {
  if (on_gui_thread()) {
    f();
    return;
  }
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// Waits until f has run, which is why callers may capture locals by reference. The direct call on
// the GUI thread is needed: a blocking queued call to one's own thread would deadlock. When the
// loop is not running f is skipped, and the caller keeps whatever default it prepared.
void run_on_gui(const std::function<void()>& f) {
  if (on_gui_thread()) {
    f();
    return;
  }
  if (!loop_running) return;
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }
// Yields compact JSON text. Only a value that is itself binary becomes a byte list here. Invalid
// UTF-8 inside strings is replaced instead of making dump throw, so an answer with odd bytes still
// reaches the page.
std::string dump(const Answer& a) {
  if (a.is_binary()) return byte_array_json(a.get_binary().data(), a.get_binary().size());
  return a.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

// ---- the handles the rest of the host sees -------------------------------------------------

class QtApp : public App {
 public:
  // Keeps a bare reference to the core, so handles stay usable only as long as the core lives;
  // Builder::run lets go of the core without destroying it for that reason.
  explicit QtApp(Core& core) : core_(core) {}
  void emit(std::string_view event, const Answer& payload) override {
    Core* c = &core_;
    // The views are copied into strings because the queued call may run after the caller's buffers
    // are gone.
    post_to_gui([c, e = std::string(event), p = payload] { c->emit_event(e, p, nullptr); });
  }
  void emit_to(std::string_view label, std::string_view event, const Answer& payload) override {
    Core* c = &core_;
    post_to_gui([c, l = std::string(label), e = std::string(event), p = payload] { c->emit_event(e, p, &l); });
  }
  WindowHandle window(std::string_view label) override {
    // Stays a default handle when no window has the label, or when the call comes from another
    // thread while the loop is not running.
    WindowHandle out;
    run_on_gui([&] {
      if (auto* w = core_.find(std::string(label))) out = w->handle();
    });
    return out;
  }
  std::vector<WindowHandle> windows() override {
    std::vector<WindowHandle> out;
    run_on_gui([&] {
      for (auto* w : core_.all()) out.push_back(w->handle());
    });
    return out;
  }
  AppPaths paths() const override { return core_.paths(); }
  void exit(int code) override {
    post_to_gui([code] { QCoreApplication::exit(code); });
  }

 private:
  Core& core_;
};

// Needs the application object to exist already, as applicationDirPath depends on it; the Core
// constructor calls this, so a Core can only be made after QApplication.
AppPaths linux_paths(const std::string& identifier) {
  auto env_dir = [](const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    // A relative value is ignored and the fallback under HOME used. With XDG_DATA_HOME=/data and
    // identifier "demo" the data directory is /data/demo; with it unset and HOME=/home/u it is
    // /home/u/.local/share/demo.
    if (v && *v == '/') return stdfs::path(v);
    const char* home = std::getenv("HOME");
    return stdfs::path(home && *home ? home : "/tmp") / fallback;
  };
  AppPaths p;
  p.app_local_data = env_dir("XDG_DATA_HOME", ".local/share") / identifier;
  // This one follows the configuration directory, unlike app_local_data, so the two differ even
  // with the same identifier.
  p.app_data = env_dir("XDG_CONFIG_HOME", ".config") / identifier;
  p.download = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  p.document = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  p.executable_dir = QCoreApplication::applicationDirPath().toStdString();
  p.resource = p.executable_dir;
  return p;
}

}  // namespace

// ---- the core ------------------------------------------------------------------------------

Core::Core(AppContext context, std::vector<Plugin> plugins, std::vector<WindowEventListener> listeners,
           InvokeHandler invoke)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      listeners_(std::move(listeners)),
      invoke_(std::move(invoke)) {
  paths_ = linux_paths(context_.identifier);
  app_ = std::make_shared<QtApp>(*this);
  // Holds only the overrides that are set and not empty; page_script later puts the text into
  // every page as an object, so an absent key means no override.
  Answer env = Answer::object();
  if (const char* so = std::getenv("CORVANE_SERVICE_ORIGIN"); so && *so) env["serviceOrigin"] = so;
  if (const char* sp = std::getenv("CORVANE_SPELLCHECK_ORIGIN"); sp && *sp) env["spellcheckOrigin"] = sp;
  if (const char* ro = std::getenv("CORVANE_ROOT_OWNER_USERNAME"); ro && *ro) env["rootOwnerUsername"] = ro;
  env_json = dump(env);
}

Core::~Core() = default;

bool Core::is_local(const QUrl& url) const {
  return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") && url.port() == port_ &&
         url.userInfo().isEmpty();
}

// Must succeed before a window is created, because create_window builds page addresses from
// origin_ and is_local compares with port_. Both are read back from the started server, not from
// the requested number.
std::expected<void, std::string> Core::start_server() {
  int port = 41420;
  if (const char* p = std::getenv("CORVANE_HTTP_PORT"); p && *p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // The whole text must be a number from 1 to 65535: "8080x" fails because end stops at the x,
    // and "0" and "65536" fail on range. A bad value stops the start instead of falling back to
    // the default port.
    if (*end != '\0' || v <= 0 || v > 65535) return std::unexpected("CORVANE_HTTP_PORT is not a port: " + std::string(p));
    port = static_cast<int>(v);
  }
  std::string policy = context_.csp;
  auto allow = [&policy](const char* address, std::initializer_list<const char*> directives) {
    QUrl u(QString::fromUtf8(address));
    if (!u.isValid() || (u.scheme() != "http" && u.scheme() != "https") || u.host().isEmpty()) return;
    std::string origin = ss(u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
    for (const char* directive : directives) {
      auto at = policy.find(std::string(directive) + " ");
      if (at == std::string::npos) continue;
      auto end = policy.find(';', at);
      policy.insert(end, " " + origin);
    }
  };
  // A local service double on another port must be reachable from the pages it is meant for.
  if (const char* so = std::getenv("CORVANE_SERVICE_ORIGIN"); so && *so) allow(so, {"connect-src", "img-src", "media-src"});
  // The compiled policy names no spell-check service; the one in use (the override, else the
  // build's) is let in for its form posts only.
  const char* speller = std::getenv("CORVANE_SPELLCHECK_ORIGIN");
  allow(speller && *speller ? speller : CORVANE_SPELLCHECK_ORIGIN, {"connect-src"});
  // The policy is copied into the options here, so additions to it have to be made above this
  // line.
  ResourceServer::Options options{static_cast<std::uint16_t>(port), policy, context_.resources};
  options.bodies = &bodies_;
  options.uploads = &uploads_;
  options.page_dialog = [this](const std::string& token, const std::string& body) { return page_dialog(token, body); };
  auto server = ResourceServer::start(std::move(options));
  if (!server) return std::unexpected(server.error());
  server_ = std::move(*server);
  port_ = server_->port();
  origin_ = qs(server_->origin());
  return {};
}

void Core::init_profile() {
  profile_ = new QWebEngineProfile(QStringLiteral("corvane"), qApp);
  // Session cookies are written to disk too, so a sign-in that relies on them survives a restart.
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  auto* s = profile_->settings();
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  // Without a presenter the web view drops every page notification it has been allowed to show.
  profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> notification) {
    show_desktop_notification(notification->title(), notification->message());
    // Tells the page its notification was displayed, which fires the show event on the page's
    // object; the desktop notification above does not do that.
    notification->show();
  });
  QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // Failure is not fatal: windows still open, but page_script then inserts an empty text where the
  // channel library belongs.
  if (js.open(QIODevice::ReadOnly)) channel_js_ = QString::fromUtf8(js.readAll());
  else std::fprintf(stderr, "qwebchannel.js is missing from Qt WebChannel; pages get no bridge\n");
}

void Core::init_plugins() {
  for (auto& p : plugins_)
    if (p.init) p.init(*this);
}

void Core::create_tray() {
  if (!context_.tray) return;
  const auto& icon = context_.tray->icon;
  // This QImage only wraps the context's pixel buffer, four bytes per pixel; copy() below gives
  // the icon pixels of its own.
  QImage img(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
  auto* tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(img.copy())), qApp);
  if (context_.tray->tooltip) tray->setToolTip(qs(*context_.tray->tooltip));
  add_tray("main", tray);
  tray->show();
}

// Called off the GUI thread, it holds the calling thread until the dialog is answered. The token
// picks the window that asks. An empty token, a kind other than confirm or prompt, a loop that is
// not running, or a token no open window has gives nullopt without a dialog.
std::optional<std::string> Core::page_dialog(const std::string& token, const std::string& body) {
  // With exceptions off, malformed JSON gives a discarded value instead of a throw.
  Json question = Json::parse(body, nullptr, false);
  std::string kind = text_arg(question, "kind");
  if (token.empty() || (kind != "confirm" && kind != "prompt") || !loop_running) return std::nullopt;
  // Shared, because the dialog's callback needs the promise after the queued call has returned;
  // the callback's copy keeps it alive until the answer is set.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  Json args{{"message", text_arg(question, "message")}, {"value", text_arg(question, "value")}};
  post_to_gui([this, token, kind, args, answer] {
    CvWindow* asking = nullptr;
    for (auto& [label, w] : windows_)
      if (w->bridge() && w->bridge()->token().toStdString() == token) asking = w;
    if (!asking) return answer->set_value(std::nullopt);
    open_dialog(asking, kind, args, context_.product_name, [answer](Answer a) { answer->set_value(dump(a)); });
  });
  return future.get();
}

// Fills the script template for one window. Values pass through dump so that they land as quoted
// and escaped JavaScript literals; a label or origin put in raw could break the script. The
// channel library goes in first and as it is, so the later replacements run over its text as well.
QString Core::page_script(const std::string& label, const QString& token) const {
  QString js = QString::fromUtf8(kBootstrapJs);
  js.replace(QLatin1String("__CV_CHANNEL_JS__"), channel_js_);
  js.replace(QLatin1String("__CV_ORIGIN__"), qs(dump(Answer(ss(origin_)))));
  js.replace(QLatin1String("__CV_LABEL__"), qs(dump(Answer(label))));
  js.replace(QLatin1String("__CV_TOKEN__"), qs(dump(Answer(ss(token)))));
  js.replace(QLatin1String("__CV_ENV__"), qs(env_json));
  js.replace(QLatin1String("__CV_OPEN_LINKS__"), open_clicked_links ? QStringLiteral("true") : QStringLiteral("false"));
  js.replace(QLatin1String("__CV_UPLOAD_MAX__"), QString::number(kUploadMaxBytes));
  js.replace(QLatin1String("__CV_UPLOAD_PATH__"), qs(dump(Answer(std::string(kUploadPath)))));
  js.replace(QLatin1String("__CV_UPLOAD_HEADER__"), qs(dump(Answer(std::string(kUploadTokenHeader)))));
  js.replace(QLatin1String("__CV_DIALOG_PATH__"), qs(dump(Answer(std::string(kPageDialogPath)))));
  return js;
}

std::expected<void, std::string> Core::create_window(const WindowConfig& config) {
  // Labels are the keys of windows_ and the targets of emit_to, hence neither empty nor repeated.
  // "main" and "doc:12" pass; "my window" fails on the space. The loop reads unsigned char because
  // isalnum is undefined for negative values.
  if (config.label.empty()) return std::unexpected(std::string("window label must not be empty"));
  for (unsigned char c : config.label)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'))
      return std::unexpected("window label `" + config.label + "` may hold only letters, digits, '-', '/', ':' and '_'");
  if (windows_.count(config.label)) return std::unexpected("a window with label `" + config.label + "` already exists");
  QUrl url(qs(config.url));
  // An address without a scheme is taken as a path on the local server: "index.html" becomes
  // "/index.html", then "/", while "settings" becomes origin_ + "/settings". An address with a
  // scheme is loaded unchanged, and its page gets no command through while is_local says no.
  if (url.isRelative() || url.scheme().isEmpty()) {
    QString path = qs(config.url);
    if (!path.startsWith('/')) path.prepend('/');
    // The configured page is the front end's root: its router knows "/", not "/index.html".
    if (path == QLatin1String("/index.html")) path = QStringLiteral("/");
    url = QUrl(origin_ + path);
  }
  if (!url.isValid()) return std::unexpected("invalid window url: " + config.url);
  auto* w = new CvWindow(*this, config);
  // Entered before the load starts, so that events, handles and page dialogs can find the window
  // from the page's first moment.
  windows_[config.label] = w;
  w->view()->load(url);
  if (config.center) {
    if (auto* screen = QGuiApplication::primaryScreen()) {
      auto g = w->frameGeometry();
      g.moveCenter(screen->availableGeometry().center());
      w->move(g.topLeft());
    }
  }
  // A hidden window has already been registered and is loading its page; it just is not shown, and
  // the focus and maximized settings are passed over.
  if (!config.visible) return {};
  if (config.maximized) w->showMaximized();
  else w->show();
  if (config.focus) {
    w->raise();
    w->activateWindow();
  }
  return {};
}

CvWindow* Core::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Returns a copy of the pointers, so a caller may close or delete windows while walking it without
// disturbing windows_. The pointers themselves are not owned by the list.
std::vector<CvWindow*> Core::all() const {
  std::vector<CvWindow*> out;
  for (auto& [l, w] : windows_) out.push_back(w);
  return out;
}

// Ends the window's right to post uploads, then drops its entry. The pointer is compared as well
// as the label, so that a late call for an old window cannot remove a newer one registered under
// the same label.
void Core::forget(CvWindow* w) {
  if (Bridge* b = w->bridge()) uploads_.forbid(b->token().toStdString());
  auto it = windows_.find(w->label());
  if (it != windows_.end() && it->second == w) windows_.erase(it);
}

// Runs on the GUI thread, which post_to_gui sees to for the handle's calls. A null target means
// every window that listens. The payload is turned into text at the first listener and reused for
// the rest, so an event nobody listens to costs no serialization.
void Core::emit_event(const std::string& event, const Answer& payload, const std::string* target) {
  QString name = qs(event);
  QString json;
  bool made = false;
  for (auto& [label, w] : windows_) {
    if (target && label != *target) continue;
    Bridge* b = w->bridge();
    if (!b || !b->listens(event)) continue;
    if (!made) {
      json = qs(dump(payload));
      made = true;
    }
    b->deliver(name, json);
  }
}

void Core::window_event(CvWindow& w, const WindowEvent& ev) {
  auto handle = w.handle();
  for (auto& l : listeners_) {
    // Caught per listener, so one that throws a std::exception does not keep the later ones from
    // hearing the event.
    try {
      l(app_, handle, ev);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window event listener failed: %s\n", e.what());
    }
  }
}

namespace {

// The ways to answer one call. All four share a single done flag, so the first one used wins and
// later ones do nothing. resolve serializes its value, while resolve_text expects finished JSON
// and resolve_bytes always goes through the resource server, whatever the size.
struct Answerer {
  std::function<void(Answer)> resolve;
  std::function<void(std::string)> reject;
  std::function<void(std::string)> resolve_text;
  std::function<void(std::vector<std::uint8_t>)> resolve_bytes;
};

Answerer answerer(Bridge& bridge, AnswerBodies& bodies, int id) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Becomes null when the bridge is deleted. It is tested inside the posted calls, on the GUI
  // thread, so an answer that arrives after its window closed is dropped.
  QPointer<Bridge> target(&bridge);
  auto send = [target, id, done](bool ok, std::string json) {
    // The atomic exchange lets exactly one thread through even if two answer at the same moment.
    if (done->exchange(true)) return;
    post_to_gui([target, id, ok, json = std::move(json)] {
      if (!target) return;
      // All parts go out in this one turn, so answers still reach the page in the order sent.
      auto parts = utf8_parts(json, kAnswerPartBytes);
      // The page gets all pieces but the last through replyPart, and reply with the ok flag closes
      // the sequence: three pieces make two replyPart signals and one reply. A text of one piece
      // skips the loop.
      for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        Q_EMIT target->replyPart(id, QString::fromUtf8(parts[i].data(), static_cast<qsizetype>(parts[i].size())));
      const auto& last = parts.back();
      Q_EMIT target->reply(id, ok, QString::fromUtf8(last.data(), static_cast<qsizetype>(last.size())));
    });
  };
  // Very large texts and bytes are fetched by the page from the resource server instead, named
  // by a token only this reply tells it: bytes need no number list on the channel, and the parts
  // of a very large text would hold the UI thread.
  auto announce_body = [target, id](std::string token, AnswerBodies::Kind kind) {
    std::string path = std::string(kAnswerPathPrefix) + token;
    post_to_gui([target, id, path = std::move(path), kind] {
      if (target)
        Q_EMIT target->replyBody(id, QString::fromStdString(path),
                                 kind == AnswerBodies::Kind::Bytes  ? QStringLiteral("bytes")
                                 : kind == AnswerBodies::Kind::Text ? QStringLiteral("text")
                                                                    : QStringLiteral("json"));
    });
  };
  auto send_body = [done, &bodies, announce_body](std::string data, AnswerBodies::Kind kind) {
    // Claimed before the body is stored, so a second answer leaves no body behind that no page
    // would ever fetch.
    if (done->exchange(true)) return;
    announce_body(bodies.put(std::move(data), kind), kind);
  };
  auto text = [send, send_body](std::string json) {
    if (json.size() >= kChannelAnswerBytes) send_body(std::move(json), AnswerBodies::Kind::Json);
    else send(true, std::move(json));
  };
  Answerer a;
  a.resolve_bytes = [done, &bodies, announce_body](std::vector<std::uint8_t> bytes) {
    if (done->exchange(true)) return;
    announce_body(bodies.put(std::move(bytes)), AnswerBodies::Kind::Bytes);
  };
  // A very large text answer (a file's text) goes as it is: neither escaped here nor parsed there;
  // a shell command's byte answer takes the way of the host's.
  a.resolve = [text, send_body, bytes = a.resolve_bytes](Answer v) {
    // The size is that of the raw string, before quotes and escapes are added. Binary values have
    // a limit of their own, and below it they go through dump as a list of numbers.
    if (v.is_string() && v.get_ref<const std::string&>().size() >= kChannelAnswerBytes)
      send_body(std::move(v.get_ref<std::string&>()), AnswerBodies::Kind::Text);
    else if (v.is_binary() && v.get_binary().size() >= kLargeAnswerBytes)
      bytes(std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary())));
    else
      text(dump(v));
  };
  a.resolve_text = text;
  // Errors are sent over the channel in parts whatever their length, since a stored body carries
  // no ok flag.
  a.reject = [send](std::string e) { send(false, dump(Answer(e))); };
  return a;
}

}  // namespace

// Every path out of here either answers the call or leaves it to a handler that took it, as the
// page waits on id. The order is shape, uploaded bytes, origin, then for plugin commands the
// permission, and only after that a handler runs.
void Core::handle_call(Bridge& bridge, CvWindow& window, int id, Json parsed) {
  Answerer answer = answerer(bridge, bodies_, id);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    answer.reject("invalid command call");
    return;
  }
  std::string cmd = parsed["cmd"].get<std::string>();
  Json args = parsed.contains("args") ? std::move(parsed["args"]) : Json::object();
  // Byte arguments the page posted beforehand come in under their ids, as lists of bytes.
  if (auto up = parsed.find("uploads"); up != parsed.end()) {
    if (!up->is_object() || !args.is_object()) {
      answer.reject("invalid command call");
      return;
    }
    const std::string token = bridge.token().toStdString();
    for (auto& [key, ref] : up->items()) {
      // The bridge's own token goes along with the reference, tying the upload to the window that
      // calls. One missing upload rejects the whole command, so no handler runs with part of its
      // arguments.
      auto bytes = ref.is_string() ? uploads_.take(ref.get_ref<const std::string&>(), token) : std::nullopt;
      if (!bytes) {
        answer.reject("command " + cmd + ": the bytes of argument " + key + " did not arrive");
        return;
      }
      // Replaces an argument of the same name if the page also sent one directly.
      args[key] = Json::binary(std::move(*bytes));
    }
  }
  // The page that holds the bridge must still be one of ours: it may have navigated elsewhere.
  bool local = is_local(window.view()->page()->url());
  if (!local) {
    answer.reject("command " + cmd + " not allowed: the page is not of the application's origin");
    return;
  }
  if (cmd.starts_with("plugin:")) {
    auto bar = cmd.find('|');
    if (bar == std::string::npos) {
      answer.reject("command " + cmd + " not found");
      return;
    }
    // For "plugin:fs|read" the bar is at 9, so the plugin is substr(7, 2) = "fs" and the command
    // is "read". The arguments are moved out here, so only call.args may be used from now on.
    PluginCall call{cmd.substr(7, bar - 7), cmd.substr(bar + 1), std::move(args), window.label(), app_,
                    answer.resolve, answer.reject};
    // Checked with the full command text before core_command too, so the built-in commands need
    // the permission as much as those of plugins.
    if (!is_allowed(context_.capability, cmd, window.label(), local)) {
      answer.reject(call.plugin + "." + call.command + " not allowed on window \"" + window.label() + "\"");
      return;
    }
    try {
      // Built-in commands come first and so win over a plugin that has the same name and command.
      // After them plugins are tried in the order they were added, until one returns true;
      // returning false means it has not answered.
      if (core_command(call)) return;
      for (auto& p : plugins_)
        if (p.name == call.plugin && p.handle && p.handle(*this, call)) return;
    } catch (const std::exception& e) {
      // If the handler had already answered before it threw, the done flag makes this rejection a
      // no-op.
      answer.reject(e.what());
      return;
    }
    answer.reject("command " + cmd + " not found");
    return;
  }
  // The host's handler gets resolve_text, so it must hand over JSON text, not a plain string. cmd
  // is copied and not moved because the rejections below still name it.
  Invocation inv{cmd, std::move(args), app_, window.handle(), answer.resolve_text, answer.reject, answer.resolve_bytes};
  bool taken = false;
  try {
    taken = invoke_ && invoke_(inv);
  } catch (const std::exception& e) {
    answer.reject(e.what());
    return;
  }
  if (!taken) answer.reject("command " + cmd + " not found");
}

// ---- the builder ---------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// A later call replaces the hook, as it does for invoke_handler; plugins and window listeners add
// up instead.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

// The steps depend on each other: attributes before QApplication, QApplication before Core, the
// server before any window, the profile before any page script, plugin init before windows. A
// failure of the server, a window or the setup hook comes back as the error text.
std::expected<int, std::string> Builder::run(AppContext context) {
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    // Chromium's sandbox cannot run as root; anyone else keeps it.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::fprintf(stderr, "running as root: the web engine's sandbox is turned off\n");
  }
  // Qt takes this attribute into account only if it is set before the application object is built.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // QApplication keeps a reference to argc and uses argv for its whole life, hence static storage.
  static int argc = 1;
  static char name[] = "corvane";
  static char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QString::fromStdString(context.product_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.version));
  QGuiApplication::setDesktopFileName(QString::fromStdString(context.identifier));
  // The member reads Russian: Qt's own buttons and file dialogs too, whatever the system's language.
  load_qt_translations(QLocale(QLocale::Russian, QLocale::Russia));
  if (!context.window_icon.rgba.empty()) {
    const auto& i = context.window_icon;
    QIcon icon(QPixmap::fromImage(QImage(i.rgba.data(), i.width, i.height, i.width * 4, QImage::Format_RGBA8888).copy()));
    if (context.tray) {
      const auto& t = context.tray->icon;
      icon.addPixmap(QPixmap::fromImage(QImage(t.rgba.data(), t.width, t.height, t.width * 4, QImage::Format_RGBA8888).copy()));
    }
    QApplication::setWindowIcon(icon);
  }

  if (choose_composition()) std::fprintf(stderr, "software OpenGL: the windows compose in software\n");

  // Copied now because the context is moved into the core on the next line, while the windows are
  // created later, from inside the loop.
  auto windows = context.windows;
  auto core = std::make_unique<Core>(std::move(context), plugins_, listeners_, invoke_);
  if (auto r = core->start_server(); !r) return std::unexpected(r.error());
  core->init_profile();
  core->init_plugins();
  core->create_tray();

  // glibc keeps freed heap pages in the process: start-up, page loads and the sign-in free tens
  // of MiB that would otherwise stay resident for the process's life. They are handed back
  // every 20 s on a pool thread (a trim holds the allocator's locks for well under 20 ms).
  QTimer trim;
  QObject::connect(&trim, &QTimer::timeout, [] {
    QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
  });
  trim.start(std::chrono::seconds(20));

  std::optional<std::string> failure;
  Core* c = core.get();
  auto setup = setup_;
  // Fires once the loop is running. That matters for the failure paths, as QCoreApplication::exit
  // has no effect before exec. failure may be captured by reference because this function's frame
  // outlasts exec.
  QTimer::singleShot(0, &qapp, [c, windows, setup, &failure] {
    for (const auto& w : windows) {
      if (!w.create) continue;
      if (auto r = c->create_window(w); !r) {
        failure = "failed to set up window " + w.label + ": " + r.error();
        // The caller does not see 101: with failure set, run returns the text instead of the code.
        QCoreApplication::exit(101);
        return;
      }
    }
    if (setup) {
      if (auto r = setup(c->app()); !r) {
        failure = "setup hook failed: " + r.error();
        QCoreApplication::exit(101);
      }
    }
  });
  loop_running = true;
  int code = qapp.exec();
  // Cleared before the queue is drained, so that new calls to run_on_gui from other threads return
  // at once instead of queueing behind the last drain.
  loop_running = false;
  // Calls queued by other threads while the loop ended must not leave anyone waiting.
  QCoreApplication::processEvents();
  // Windows have to go while qapp still exists, since the web profile belongs to it and must
  // outlive the pages that use it.
  for (auto* w : core->all()) delete w;
  // Threads that outlive the loop (hotkey, mouse hook, tasks) may still hold the application
  // handle, which refers to the core: it stays for the rest of the process.
  core.release();
  if (failure) return std::unexpected(*failure);
  return code;
}

}  // namespace corvane::shell::qt
