#pragma once
// Internals of the Qt backend shared by its source files.
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/resource_table.hpp"
#include "shell/qt/qt_shell.hpp"
#include "shell/resource_server.hpp"

class QWebEngineProfile;
class QWebChannel;

namespace corvane::shell::qt {

class CvWindow;
struct MenuNode;

// One tray icon: the configured one is "main"; pages may add more.
struct TrayEntry {
  QSystemTrayIcon* icon = nullptr;
  std::shared_ptr<MenuNode> menu;
  bool menu_on_left_click = true;
};

// Runs `f` on the GUI thread: at once when already there, else queued (no wait).
void post_to_gui(std::function<void()> f);
// Runs `f` on the GUI thread and waits for it.
void run_on_gui(const std::function<void()>& f);
bool on_gui_thread();

// The object each page reaches through its web channel.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(Core& core, CvWindow& window, QString token);
  // Event names this page listens to, with their listener ids.
  bool listens(const std::string& event) const;
  const QString& token() const { return token_; }
  void deliver(const QString& event, const QString& json) { Q_EMIT this->event(event, json); }

 public Q_SLOTS:
  void post(int id, const QString& message);
  // One round trip of the channel with no command behind it (the bridge benchmark's floor).
  void ping(int id) { Q_EMIT reply(id, true, QStringLiteral("null")); }

 Q_SIGNALS:
  void reply(int id, bool ok, const QString& json);
  // The leading parts of a long answer, in order; its `reply` carries the last part.
  void replyPart(int id, const QString& part);
  // A successful answer kept by the resource server at `path` ("json" or "bytes").
  void replyBody(int id, const QString& path, const QString& kind);
  void event(const QString& name, const QString& json);

 public:
  std::map<std::int64_t, std::string> listeners;

 private:
  Core& core_;
  CvWindow& window_;
  QString token_;
  // The mark of the document whose calls came last.
  std::string document_;
};

class CvView : public QWebEngineView {
 public:
  CvView(CvWindow& window, QWidget* parent) : QWebEngineView(parent), window_(window) {}

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // Never the engine's own menu (its "Back" would leave the page); over a field or selected text
  // the edit menu every desktop program offers, in Russian.
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  CvWindow& window_;
};

class CvPage : public QWebEnginePage {
 public:
  CvPage(Core& core, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  // The engine quotes failed socket addresses, tokens and all; the log gets them redacted.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override;
  // The engine's own boxes are never shown: they would hold every window while open. The top
  // frame's alert, confirm and prompt reach the host's dialogs through the page script; what
  // still comes here is a sub-frame's.
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result) override;

 private:
  Core& core_;
};

class CvWindow : public QMainWindow {
 public:
  CvWindow(Core& core, const WindowConfig& config);
  ~CvWindow() override;
  const std::string& label() const { return label_; }
  Bridge* bridge() const { return bridge_; }
  CvView* view() const { return view_; }
  WindowHandle handle() const { return handle_; }
  void report(WindowEvent ev);
  // A new document starts without what the one before it held.
  void start_document();
  // What the current page holds by id; emptied when the page goes away.
  plugins::ResourceTable resources;
  // Paths the current page's save dialogs answered; writable for that page until it goes away.
  plugins::WriteGrants write_grants;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  Core& core_;
  std::string label_;
  CvView* view_ = nullptr;
  CvPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
  WindowHandle handle_;
};

class Core {
 public:
  Core(AppContext context, std::vector<Plugin> plugins, std::vector<WindowEventListener> listeners,
       InvokeHandler invoke);
  ~Core();

  const AppContext& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  AppHandle app() const { return app_; }
  QString origin() const { return origin_; }
  bool is_local(const QUrl& url) const;
  QWebEngineProfile* profile() const { return profile_; }
  QSystemTrayIcon* tray() const {
    auto it = trays_.find("main");
    return it == trays_.end() ? nullptr : it->second.icon;
  }

  std::expected<void, std::string> start_server();
  void init_profile();
  // The desktop's notification service, else the tray's balloon (the notification plugin and the
  // web view's own notifications both go here).
  void show_desktop_notification(const QString& title, const QString& body);
  void init_plugins();
  void create_tray();
  std::expected<void, std::string> create_window(const WindowConfig& config);

  // GUI thread only.
  CvWindow* find(const std::string& label) const;
  std::vector<CvWindow*> all() const;
  void forget(CvWindow* w);
  void emit_event(const std::string& event, const Answer& payload, const std::string* target);
  void window_event(CvWindow& w, const WindowEvent& ev);
  void handle_call(Bridge& bridge, CvWindow& window, int id, Json call);
  AnswerBodies& answer_bodies() { return bodies_; }
  CallUploads& call_uploads() { return uploads_; }

  // The image, resources, tray and menu commands, and the fs watchers (resource_commands.cpp).
  bool resource_command(PluginCall& call);
  bool fs_watch_command(PluginCall& call);
  void add_tray(const std::string& id, QSystemTrayIcon* icon);

  QString page_script(const std::string& label, const QString& token) const;
  // A page's confirm or prompt asked under its window's token, answered as JSON once the member
  // has answered the host's dialog; nullopt for no live window's token. Any thread but the UI's.
  std::optional<std::string> page_dialog(const std::string& token, const std::string& body);
  bool open_clicked_links = false;
  std::string env_json;

 private:
  bool core_command(PluginCall& call);
  AppContext context_;
  AppPaths paths_;
  AppHandle app_;
  std::vector<Plugin> plugins_;
  std::vector<WindowEventListener> listeners_;
  InvokeHandler invoke_;
  AnswerBodies bodies_;
  CallUploads uploads_;
  std::unique_ptr<ResourceServer> server_;
  QString origin_;
  int port_ = 0;
  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, TrayEntry> trays_;
  std::map<std::string, CvWindow*> windows_;
  std::atomic<std::int64_t> next_listener_{1};
  QString channel_js_;
};

// A text member of a command's arguments, or `fallback`.
inline std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// The texts of a list member; other elements are skipped.
inline std::vector<std::string> string_list(const Json& args, const char* key) {
  std::vector<std::string> out;
  if (args.is_object() && args.contains(key) && args[key].is_array())
    for (const auto& v : args[key])
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Answers of the window commands, shared with the handle.
Answer window_query(CvWindow& w, const std::string& command, bool* known);

}  // namespace corvane::shell::qt
