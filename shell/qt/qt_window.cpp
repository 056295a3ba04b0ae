// The page's bridge object, the web view, its page and the window around them: what each window
// of the host is made of, apart from the core that makes and tracks them.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "common/text.hpp"
#include "platform/keep_above.hpp"
#include "shell/qt/bootstrap_js.hpp"
#include "shell/qt/composition.hpp"
#include "shell/qt/core.hpp"
#include "shell/qt/dialogs.hpp"

namespace corvane::shell::qt {

namespace {

// The handle of a window that the rest of the host sees.
class QtWindowHandle : public Window {
 public:
  QtWindowHandle(std::string label, CvWindow* w) : label_(std::move(label)), w_(w) {}
  std::string label() const override { return label_; }
  void close() override {
    auto w = w_;
    post_to_gui([w] {
      if (w) w->close();
    });
  }
  void destroy() override {
    auto w = w_;
    post_to_gui([w] {
      if (w) w->deleteLater();
    });
  }
  void show() override {
    auto w = w_;
    post_to_gui([w] {
      if (!w) return;
      if (w->isMinimized()) w->showNormal();
      else w->show();
    });
  }
  void set_focus() override {
    auto w = w_;
    post_to_gui([w] {
      if (!w) return;
      w->raise();
      w->activateWindow();
    });
  }
  std::optional<bool> is_visible() const override {
    return query([](CvWindow& w) { return w.isVisible(); });
  }
  std::optional<bool> is_minimized() const override {
    return query([](CvWindow& w) { return w.isMinimized(); });
  }
  bool set_always_on_top(bool on) override {
    return query([on](CvWindow& w) {
             // On X11 the window manager is asked directly: changing the widget's flag would
             // destroy and re-create the native window (a new id, the page's view re-parented).
             if (QGuiApplication::platformName() == QLatin1String("xcb") && w.testAttribute(Qt::WA_WState_Created))
               return platform::set_keep_above(static_cast<std::uint64_t>(w.winId()), on).has_value();
             bool visible = w.isVisible();
             w.setWindowFlag(Qt::WindowStaysOnTopHint, on);
             if (visible) w.show();
             return true;
           })
        .value_or(false);
  }
  std::uint64_t native_handle() const override {
    return query([](CvWindow& w) { return static_cast<std::uint64_t>(w.winId()); }).value_or(0);
  }
  std::optional<Rect> outer_bounds() const override {
    return query([](CvWindow& w) {
      auto g = w.frameGeometry();
      double r = w.devicePixelRatioF();
      return Rect{int(g.x() * r), int(g.y() * r), int(g.width() * r), int(g.height() * r)};
    });
  }
  std::optional<Rect> inner_bounds() const override {
    return query([](CvWindow& w) {
      auto g = w.geometry();
      double r = w.devicePixelRatioF();
      return Rect{int(g.x() * r), int(g.y() * r), int(g.width() * r), int(g.height() * r)};
    });
  }
  double scale_factor() const override {
    return query([](CvWindow& w) { return w.devicePixelRatioF(); }).value_or(1.0);
  }

 private:
  template <class F>
  auto query(F f) const -> std::optional<decltype(f(std::declval<CvWindow&>()))> {
    std::optional<decltype(f(std::declval<CvWindow&>()))> out;
    auto w = w_;
    run_on_gui([&] {
      if (w) out = f(*w);
    });
    return out;
  }
  std::string label_;
  QPointer<CvWindow> w_;
};

}  // namespace

// ---- the bridge --------------------------------------------------------------------------

Bridge::Bridge(Core& core, CvWindow& window, QString token)
    : QObject(&window), core_(core), window_(window), token_(std::move(token)) {}

bool Bridge::listens(const std::string& event) const {
  for (const auto& [id, name] : listeners)
    if (name == event) return true;
  return false;
}

void Bridge::post(int id, const QString& message) {
  Json parsed = Json::parse(message.toStdString(), nullptr, false);
  // A message without this page's token did not come from the bootstrap of the top frame.
  if (!parsed.is_object() || !parsed.contains("token") || !parsed["token"].is_string() ||
      parsed["token"].get<std::string>() != token_.toStdString())
    return;
  // The web view does not announce a load that starts before the previous one has ended (a
  // reload while the page still loads): a call of another document than the last one's is the
  // sign that the previous document has gone.
  if (auto doc = parsed.find("doc"); doc != parsed.end() && doc->is_string()) {
    const auto& mark = doc->get_ref<const std::string&>();
    if (mark != document_) {
      if (!document_.empty()) window_.start_document();
      document_ = mark;
    }
  }
  core_.handle_call(*this, window_, id, std::move(parsed));
}

// ---- the view, the page, the window ---------------------------------------------------------

void CvView::dragEnterEvent(QDragEnterEvent* e) {
  QWebEngineView::dragEnterEvent(e);
  window_.report({WindowEvent::Kind::DragEnter, {}});
}
void CvView::dragMoveEvent(QDragMoveEvent* e) {
  QWebEngineView::dragMoveEvent(e);
  window_.report({WindowEvent::Kind::DragOver, {}});
}
void CvView::dragLeaveEvent(QDragLeaveEvent* e) {
  QWebEngineView::dragLeaveEvent(e);
  window_.report({WindowEvent::Kind::DragLeave, {}});
}
void CvView::dropEvent(QDropEvent* e) {
  std::vector<std::string> paths;
  if (const QMimeData* mime = e->mimeData(); mime && mime->hasUrls()) {
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  // The page gets its own drop events first, as if nobody listened here.
  QWebEngineView::dropEvent(e);
  if (!paths.empty()) window_.report({WindowEvent::Kind::DragDrop, std::move(paths)});
}

void CvView::contextMenuEvent(QContextMenuEvent* e) {
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (!request) return;
  const bool editable = request->isContentEditable();
  if (!editable && request->selectedText().isEmpty()) return;
  const auto flags = request->editFlags();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto add = [&](const char* text, QWebEnginePage::WebAction action, QWebEngineContextMenuRequest::EditFlag can) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setEnabled(flags.testFlag(can));
    QPointer<CvView> view(this);
    QObject::connect(a, &QAction::triggered, this, [view, action] {
      if (view) view->page()->triggerAction(action);
    });
  };
  using R = QWebEngineContextMenuRequest;
  if (editable) {
    add("Отменить", QWebEnginePage::Undo, R::CanUndo);
    add("Повторить", QWebEnginePage::Redo, R::CanRedo);
    menu->addSeparator();
    add("Вырезать", QWebEnginePage::Cut, R::CanCut);
  }
  add("Копировать", QWebEnginePage::Copy, R::CanCopy);
  if (editable) add("Вставить", QWebEnginePage::Paste, R::CanPaste);
  menu->addSeparator();
  add("Выделить всё", QWebEnginePage::SelectAll, R::CanSelectAll);
  // popup(), not exec(): a nested loop here would hold every window like a modal box.
  menu->popup(e->globalPos());
}

CvPage::CvPage(Core& core, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), core_(core) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    // Microphone, camera and notifications for the application's own pages only; screen capture,
    // location and pointer lock are never granted without asking.
    bool wanted = feature == MediaAudioCapture || feature == MediaVideoCapture || feature == MediaAudioVideoCapture ||
                  feature == Notifications;
    bool grant = wanted && core_.is_local(origin);
    setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
  // No page opens a window of its own (window.open, target "_blank", also from a sandboxed frame):
  // a web address goes to the system browser, as the opener would send it; anything else is refused.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const bool web = url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    if (web && QDesktopServices::openUrl(url)) return;
    std::fprintf(stderr, "new window refused: %s\n", url.toDisplayString().toUtf8().constData());
  });
}

bool CvPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

namespace {

QWidget* window_of(QObject* page) {
  auto* view = qobject_cast<QWidget*>(page->parent());
  return view ? view->window() : nullptr;
}

void log_refused_dialog(const char* kind, const QUrl& origin) {
  std::fprintf(stderr, "a %s of %s was answered no: a frame's own box would hold every window\n", kind,
               origin.toDisplayString().toUtf8().constData());
}

}  // namespace

void CvPage::javaScriptAlert(const QUrl&, const QString& message) {
  Json args{{"message", message.toStdString()}};
  open_dialog(window_of(this), "message", args, core_.context().product_name, [](Answer) {});
}

bool CvPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
  // The engine asks before leaving a page that wants to be asked: leaving is never refused.
  if (message == QCoreApplication::translate("QWebEnginePage",
                                             "Are you sure you want to leave this page? Changes that you made may not be saved."))
    return true;
  log_refused_dialog("confirmation", origin);
  return false;
}

bool CvPage::javaScriptPrompt(const QUrl& origin, const QString&, const QString&, QString*) {
  log_refused_dialog("prompt", origin);
  return false;
}

void CvPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) {
  QString safe = QString::fromStdString(corvane::common::redact_url_tokens(message.toStdString()));
  QWebEnginePage::javaScriptConsoleMessage(level, safe, line, source);
}

CvWindow::CvWindow(Core& core, const WindowConfig& config) : core_(core), label_(config.label) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  if (config.min_width || config.min_height) setMinimumSize(config.min_width.value_or(0), config.min_height.value_or(0));
  if (!config.resizable) setFixedSize(config.width, config.height);
  if (!config.decorations) setWindowFlag(Qt::FramelessWindowHint, true);
  handle_ = std::make_shared<QtWindowHandle>(label_, this);

  view_ = new CvView(*this, this);
  page_ = new CvPage(core, core.profile(), view_);
  view_->setPage(page_);
  view_->setAcceptDrops(true);
  setCentralWidget(view_);

  auto* r = QRandomGenerator::system();
  QString token = QString::number(r->generate64(), 36) + QString::number(r->generate64(), 36);
  channel_ = new QWebChannel(this);
  bridge_ = new Bridge(core, *this, token);
  core.call_uploads().allow(token.toStdString());
  channel_->registerObject(QStringLiteral("corvane_bridge"), bridge_);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("corvane-bootstrap"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(core.page_script(label_, token));
  page_->scripts().insert(script);
  // Open files, watchers and images belong to one document; a new one starts empty.
  QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this] { start_document(); });
}

void CvWindow::start_document() {
  resources.clear();
  write_grants.clear();
}

CvWindow::~CvWindow() {
  core_.forget(this);
  WindowEvent ev{WindowEvent::Kind::Destroyed, {}};
  core_.window_event(*this, ev);
}

void CvWindow::report(WindowEvent ev) { core_.window_event(*this, ev); }

bool CvWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowStateChange: {
      auto* sc = static_cast<QWindowStateChangeEvent*>(e);
      bool was_min = sc->oldState() & Qt::WindowMinimized;
      if (isMinimized() && !was_min) report({WindowEvent::Kind::Minimized, {}});
      else if (!isMinimized() && was_min) report({WindowEvent::Kind::Restored, {}});
      else report({WindowEvent::Kind::Resized, {}});
      break;
    }
    case QEvent::ActivationChange:
      report({isActiveWindow() ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred, {}});
      break;
    case QEvent::Show:
      report({WindowEvent::Kind::Shown, {}});
      break;
    case QEvent::Hide:
      report({WindowEvent::Kind::Hidden, {}});
      break;
    case QEvent::ThemeChange:
      report({WindowEvent::Kind::ThemeChanged, {}});
      break;
    case QEvent::ScreenChangeInternal:
      report({WindowEvent::Kind::ScaleChanged, {}});
      break;
    default:
      break;
  }
  return QMainWindow::event(e);
}

void CvWindow::closeEvent(QCloseEvent* e) {
  report({WindowEvent::Kind::CloseRequested, {}});
  e->accept();
}
void CvWindow::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  report({WindowEvent::Kind::Moved, {}});
}
void CvWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  report({WindowEvent::Kind::Resized, {}});
}

}  // namespace corvane::shell::qt
