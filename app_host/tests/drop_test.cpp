// Files dropped on the main window, through Qt's own drag-and-drop event path into the real
// shell: the window-event listener sees the paths and the page gets both its DOM drop events and
// "cv://smart-attachment-file-drop". (Xvfb has no drag source that can speak XDND to us.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app_host/app.hpp"
#include "app_host/tests/real_shell.hpp"
#include "shell/qt/qt_shell.hpp"

namespace {

using namespace corvane;

using app_host::testing::free_port;
using app_host::testing::main_view;

// Runs a script in the main page and hands its result to `done`.
void js(QWebEngineView* v, const char* code, std::function<void(const QVariant&)> done = {}) {
  // The result arrives later through the event loop, not before this returns, so callers must
  // capture state that outlives the current tick. The check on `done` matters because calling an
  // empty std::function throws.
  v->page()->runJavaScript(QString::fromUtf8(code), [done](const QVariant& r) {
    if (done) done(r);
  });
}

// Runs the real shell and lets a 200 ms timer walk through numbered steps: install page listeners,
// wait for them, drag and drop, collect what the page saw, minimise, restore, exit. Nearly all
// checks come after the loop has ended.
TEST(Shell, WindowEventsDropsAndEmitsFromOtherThreads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test-env.sh)";
  // The environment is set before the worker thread starts, since setenv must not race with reads
  // of the environment in other threads.
  setenv("CORVANE_HTTP_PORT", std::to_string(free_port()).c_str(), 1);
  std::string home = ::testing::TempDir() + "cv-drop-home";
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  std::vector<shell::WindowEvent> drops;
  std::vector<shell::WindowEvent::Kind> kinds;  // every event of "main"
  // Length of `kinds` when the minimise was requested; the later steps search only from here on,
  // so earlier events cannot satisfy them.
  std::size_t kinds_before_minimize = 0;
  QString page_events, dom_events, thread_event;
  bool timed_out = false;
  // A space and a Cyrillic name show that the paths arrive decoded, not in the percent-encoded
  // form of a URL.
  const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/cv drop/a.txt"), QUrl::fromLocalFile("/tmp/Лайк.png")};

  // The application handle from a thread of its own, as the hotkey and hook threads use it.
  std::atomic<bool> stop_worker{false};
  // Declared outside the setup callback so that it can be joined after the loop; destroying a
  // joinable std::thread terminates the program.
  std::thread worker;

  shell::qt::Builder builder;
  // The event is recorded first and then passed on to the application's own handler. The handle is
  // tested for null before its label is read.
  builder.on_window_event([&](const shell::AppHandle& app, const shell::WindowHandle& w, const shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEvent::Kind::DragDrop) drops.push_back(ev);
    if (w && w->label() == "main") kinds.push_back(ev.kind);
    app_host::handle_main_window_event(app, w, ev);
  });
  builder.invoke_handler(&app_host::invoke_entry);
  builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
    // The application handle is captured by value and so stays valid in the thread; the flag is
    // captured by reference, which holds because the thread is joined before this function ends.
    worker = std::thread([app, &stop_worker] {
      while (!stop_worker) {
        auto main = app->window("main");
        Answer payload{{"windows", app->windows().size()}, {"visible", main && main->is_visible().value_or(false)}};
        app->emit("cv:from-thread", payload);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    auto* poll = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    // A stuck step ends the loop after 30 seconds instead of hanging the test, and the flag lets
    // the assertion tell this from other failures.
    QTimer::singleShot(30000, qApp, [&] {
      timed_out = true;
      QCoreApplication::exit(1);
    });
    QObject::connect(poll, &QTimer::timeout, [&, poll, step] {
      QWebEngineView* v = main_view();
      if (!v) return;
      // The step advances before the script has answered, so the next tick does not install the
      // listeners again. The callback puts it back to 0 if the script did not return true.
      if (*step == 0) {
        *step = 1;
        // The page listens for the event and records its DOM drag events.
        js(v, R"(
          window.__cvDom = []; window.__cvPage = [];
          for (const t of ['dragenter', 'dragover', 'drop'])
            document.addEventListener(t, (e) => { e.preventDefault(); window.__cvDom.push(t); });
          window.__CORVANE_INTERNALS__.addEventSink((name, payload) => window.__cvPage.push([name, payload]));
          window.__CORVANE_INTERNALS__.invoke('plugin:event|listen', { event: 'cv:from-thread' });
          window.__CORVANE_INTERNALS__.invoke('plugin:event|listen', { event: 'cv://smart-attachment-file-drop' })
            .then(() => { window.__cvReady = true; });
          true)",
           [step](const QVariant& ok) {
             if (!ok.toBool()) *step = 0;
           });
        return;
      }
      if (*step == 1) {
        // The drop must wait until the page's second listen call has resolved, or the event could
        // be emitted before anyone listens.
        js(v, "window.__cvReady === true", [step](const QVariant& r) {
          if (r.toBool()) *step = 2;
        });
        return;
      }
      if (*step == 2) {
        *step = 3;
        // One QMimeData serves all three drag events. It lives on the heap because the drop still
        // reads it 300 ms later, and the events do not own it.
        auto* mime = new QMimeData;
        mime->setUrls(files);
        QPointF at(v->width() / 2.0, v->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &move);
        // The pause gives the page, which handles drags asynchronously, time to accept the
        // dragover through preventDefault before the drop arrives. Using the view as context
        // cancels the drop if the view is destroyed.
        QTimer::singleShot(300, v, [v, mime, at] {
          QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(v, &drop);
        });
        return;
      }
      if (*step == 3) {
        js(v, R"(JSON.stringify([
                   window.__cvPage.filter((e) => e[0] === 'cv://smart-attachment-file-drop'),
                   window.__cvDom,
                   window.__cvPage.find((e) => e[0] === 'cv:from-thread') ?? null]))",
           [&, step](const QVariant& r) {
             // With exceptions off, unparsable text gives a value that is not an array, so a reply
             // that came too early just leads to another query on the next tick.
             auto parsed = Json::parse(r.toString().toStdString(), nullptr, false);
             if (!parsed.is_array() || parsed[0].empty() || parsed[2].is_null()) return;
             page_events = QString::fromStdString(parsed[0].dump());
             dom_events = QString::fromStdString(parsed[1].dump());
             thread_event = QString::fromStdString(parsed[2].dump());
             *step = 4;
             stop_worker = true;
           });
        return;
      }
      // Then minimising and restoring the window as the window manager does it.
      using K = shell::WindowEvent::Kind;
      auto seen = [&](K k) {
        return std::find(kinds.begin() + static_cast<long>(kinds_before_minimize), kinds.end(), k) != kinds.end();
      };
      if (*step == 4) {
        *step = 5;
        // Taken before showMinimized, so that an event raised inside that call is counted too.
        kinds_before_minimize = kinds.size();
        v->window()->showMinimized();
        return;
      }
      if (*step == 5 && seen(K::Minimized)) {
        *step = 6;
        v->window()->showMaximized();
        return;
      }
      if (*step == 6 && seen(K::Restored)) {
        *step = 7;
        // Let the worker's last marshalled calls finish before the loop ends.
        QTimer::singleShot(600, qApp, [] { QCoreApplication::exit(0); });
      }
    });
    poll->start(200);
    return {};
  });

  auto result = builder.run(config::build_app_context(config::fixture_resources()));
  // Set again because after a timeout or a failed start step 3 never set it, and the join would
  // wait for ever.
  stop_worker = true;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(timed_out) << "the drop never reached the page";
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].paths, (std::vector<std::string>{"/tmp/cv drop/a.txt", "/tmp/Лайк.png"}));
  EXPECT_EQ(page_events.toStdString(),
            R"([["cv://smart-attachment-file-drop",{"paths":["/tmp/cv drop/a.txt","/tmp/Лайк.png"]}]])");
  // None of the other recorded names contains "drop", so finding it proves that the DOM drop event
  // itself fired.
  EXPECT_NE(dom_events.indexOf("drop"), -1) << dom_events.toStdString();
  // The worker wrote `windows` first; parsing and dumping through Json puts `visible` ahead of it.
  EXPECT_EQ(thread_event.toStdString(), R"(["cv:from-thread",{"visible":true,"windows":1}])");
  using K = shell::WindowEvent::Kind;
  auto has = [&](K k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
  EXPECT_TRUE(has(K::Shown));
  EXPECT_TRUE(has(K::Resized));
  EXPECT_TRUE(has(K::DragEnter));
  EXPECT_TRUE(has(K::DragOver));
  EXPECT_TRUE(has(K::Minimized));
  EXPECT_TRUE(has(K::Restored));
  // The loop was ended by exit(0), not by closing the window.
  EXPECT_FALSE(has(K::CloseRequested));
}

}  // namespace
