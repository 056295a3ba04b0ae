// The host's dialogs in the real shell: a page asks for message boxes, a question, its own
// confirm and a file chooser; while they are open the UI thread's timers keep firing, the page's
// scripts run and other commands answer, and each dialog answers once when it is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <functional>
#include <vector>

#include "app_host/app.hpp"
#include "app_host/tests/real_shell.hpp"
#include "shell/qt/qt_shell.hpp"

namespace {

using namespace corvane;

using app_host::testing::free_port;
using app_host::testing::main_view;

// Qt's list of top-level widgets also holds hidden ones, such as a closed box that is not yet
// deleted. Only visible ones count, so an empty result means that no such dialog is on the screen.
template <class T>
std::vector<T*> shown() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) out.push_back(d);
  return out;
}

// Several boxes can be open at once, so one is picked by its exact text; null when none has it.
QMessageBox* box_saying(const QString& text) {
  for (auto* b : shown<QMessageBox>())
    if (b->text() == text) return b;
  return nullptr;
}

// Looks a button up by the label the user sees, so a wrong or untranslated label shows up as null.
QAbstractButton* button(QMessageBox* box, const QString& text) {
  for (auto* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// A right click of the page at (x, y), as the mouse gives it to the web view.
void right_click(QWebEngineView* v, QPoint at) {
  // The web view draws and takes input through a child widget, its focus proxy. Events sent to the
  // view itself would not reach the page.
  QWidget* target = v->focusProxy() ? v->focusProxy() : v;
  QPointF global = target->mapToGlobal(QPointF(at));
  // The last button argument is the state after the event: still held for the press, none for the
  // release.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers before it returns, which is what allows the events to live on the stack.
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

// Separators are skipped and disabled entries get " (off)", so one comparison of lists covers
// order, texts and state.
QStringList entries(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) out << a->text() + (a->isEnabled() ? "" : " (off)");
  return out;
}

// One step of the scenario: runs until `ready` holds, then `act`; the page's answers are read with
// `js` and kept in `page`.
struct Step {
  // Asked on each poll until it holds, so it has to return at once; act then runs a single time.
  std::function<bool()> ready;
  std::function<void()> act;
  // Used only to say where the scenario got stuck.
  const char* name;
};

TEST(Dialogs, OpenWithoutHoldingTheHostAndAnswerOnceWhenClosed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test-env.sh)";
  // The port and both folders are set before the application starts, so it uses a free port and
  // does not touch the user's own data.
  setenv("CORVANE_HTTP_PORT", std::to_string(free_port()).c_str(), 1);
  std::string home = ::testing::TempDir() + "cv-dialog-home";
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  int ui_ticks = 0;
  // Filled by a callback from the page, so it lags behind by a poll or so; steps therefore wait
  // for a value instead of reading it right after a script.
  QVariantMap page;  // the page's record, read back after every step
  std::size_t step = 0;
  std::string failed;
  int ticks_at_open = 0;
  QPoint field, plain;
  int waited = 0;
  const char* kNotice = "Вас переместили в комнату отдыха.";

  // Does nothing while there is no main view yet. The result arrives later through the callback,
  // not on return.
  auto js = [](const QString& code, std::function<void(const QVariant&)> done = {}) {
    if (QWebEngineView* v = main_view())
      v->page()->runJavaScript(code, [done](const QVariant& r) {
        if (done) done(r);
      });
  };
  // A key that is not there yet reads as an empty list, so the count is 0 before the record
  // exists.
  auto count = [&](const char* key) { return page.value(key).toList().size(); };

  // The answers pile up in one list across the steps, and later steps rely on the indexes:
  // version, question, notice, version, open. A step put in between shifts all that follow.
  std::vector<Step> steps = {
      {[&] { return main_view() && page.value("ready").toBool(); },
       [&] {
         // Two notices at once, then an ordinary command while both are open.
         js(QStringLiteral(R"(
           const I = window.__CORVANE_INTERNALS__;
           I.invoke('plugin:dialog|message', { message: %1, title: 'Комната отдыха', kind: 'warning' })
             .then((v) => window.__cv.answers.push(['notice', v]));
           I.invoke('plugin:dialog|confirm', { message: 'Удалить голосование полностью?', okLabel: 'Удалить', cancelLabel: 'Отмена' })
             .then((v) => window.__cv.answers.push(['question', v]));
           setTimeout(() => I.invoke('plugin:app|version').then((v) => window.__cv.answers.push(['version', v])), 300);
           true)")
                .arg(QString::fromUtf8("'") + kNotice + "'"));
         // Taken before the boxes open. The version is asked for 300 ms later, which leaves the 50
         // ms timer room for more than the two ticks demanded below, unless the UI thread is held.
         ticks_at_open = ui_ticks;
       },
       "two boxes"},
      {[&] { return shown<QMessageBox>().size() == 2 && count("answers") == 1; },
       [&] {
         // Only the ordinary command has answered; the page's own timer ran meanwhile.
         EXPECT_EQ(page.value("answers").toList().at(0).toList().at(0).toString(), "version");
         EXPECT_GT(page.value("ticks").toInt(), 2);
         EXPECT_GT(ui_ticks, ticks_at_open + 2);
         QMessageBox* notice = box_saying(QString::fromUtf8(kNotice));
         // A failed ASSERT leaves only this function, not the test. The boxes then stay open, the
         // next step never becomes ready, and the time limit ends the run.
         ASSERT_TRUE(notice);
         EXPECT_EQ(notice->windowTitle(), "Комната отдыха");
         // Wide enough for the frame to show the whole title.
         EXPECT_GT(notice->width(), notice->fontMetrics().horizontalAdvance(notice->windowTitle()) + 100);
         QMessageBox* question = box_saying("Удалить голосование полностью?");
         ASSERT_TRUE(question);
         // The question was sent without a title, so the box shows the default one.
         EXPECT_EQ(question->windowTitle(), "Corvane");
         ASSERT_TRUE(button(question, "Удалить"));
         // The question is answered before the notice, and the next step expects the answers in
         // the order of the clicks, not of the requests.
         button(question, "Удалить")->click();
         button(notice, "OK")->click();
       },
       "both answer"},
      {[&] { return count("answers") == 3 && shown<QMessageBox>().empty(); },
       [&] {
         QVariantList a = page.value("answers").toList();
         EXPECT_EQ(a.at(1).toList(), (QVariantList{"question", true}));
         // A notice has no result: the page gets null, which arrives here as an empty QVariant.
         EXPECT_EQ(a.at(2).toList(), (QVariantList{"notice", QVariant()}));
         // The page's own confirm: the host's box, and the page goes on with the answer.
         js(R"(setTimeout(() => { window.__cv.own = confirm('Удалить объявление полностью?'); }, 0); true)");
       },
       "the page's own confirm"},
      {[&] { return box_saying("Удалить объявление полностью?") != nullptr; },
       [&] {
         // confirm() holds the page's script until the box closes, so the record cannot refresh
         // meanwhile; that is why this step waits for the box itself and not for a value of the
         // page.
         QMessageBox* own = box_saying("Удалить объявление полностью?");
         EXPECT_EQ(own->windowTitle(), "Corvane");
         EXPECT_TRUE(button(own, "Отмена"));
         button(own, "OK")->click();
       },
       "own confirm answered"},
      {[&] { return page.value("own").toBool(); },
       [&] {
         js(R"(
           window.__CORVANE_INTERNALS__.invoke('plugin:dialog|open', { options: { title: 'Выберите файл', multiple: true } })
             .then((v) => window.__cv.answers.push(['open', v]));
           setTimeout(() => window.__CORVANE_INTERNALS__.invoke('plugin:app|version').then((v) => window.__cv.answers.push(['version', v])), 300);
           true)");
         ticks_at_open = ui_ticks;
       },
       "file chooser"},
      {[&] { return shown<QFileDialog>().size() == 1 && count("answers") == 4; },
       [&] {
         // The same proof for the file chooser: the timer went on and a fourth answer came in
         // while it was open.
         EXPECT_GT(ui_ticks, ticks_at_open + 2);
         QFileDialog* d = shown<QFileDialog>().front();
         EXPECT_EQ(d->windowTitle(), "Выберите файл");
         // Qt's own texts are Russian.
         auto* buttons = d->findChild<QDialogButtonBox*>();
         ASSERT_TRUE(buttons);
         ASSERT_TRUE(buttons->button(QDialogButtonBox::Cancel));
         EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Отмена");
         d->reject();
       },
       "file chooser cancelled"},
      {[&] { return count("answers") == 5; },
       [&] {
         // A cancelled chooser answers null, not an empty list, although several files were
         // allowed.
         EXPECT_EQ(page.value("answers").toList().at(4).toList(), (QVariantList{"open", QVariant()}));
         // A field and a line of plain text for the right clicks.
         js(R"(
           document.body.insertAdjacentHTML('beforeend', '<p id="plain" style="font-size:30px">просто текст</p><input id="field" style="width:200px;height:30px">');
           const at = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)]; };
           window.__cv.spots = [...at(document.getElementById('field')), ...at(document.getElementById('plain'))];
           true)");
       },
       "the spots"},
      {[&] { return page.value("spots").toList().size() == 4; },
       [&] {
         // Four numbers, x and y of the field and then of the text, each point 20 pixels in from
         // the left edge and at half the height.
         QVariantList p = page.value("spots").toList();
         field = QPoint(p[0].toInt(), p[1].toInt());
         plain = QPoint(p[2].toInt(), p[3].toInt());
         right_click(main_view(), plain);
         // Absence cannot be waited for, so the next step counts polls: it is ready on the ninth,
         // about 0.9 seconds after the click, when a menu would have appeared.
         waited = 0;
       },
       "a right click on plain text"},
      {[&] { return ++waited > 8; },
       [&] {
         // Nothing of the engine's own over plain text.
         EXPECT_TRUE(shown<QMenu>().empty());
         right_click(main_view(), field);
       },
       "a right click in the field"},
      {[&] { return shown<QMenu>().size() == 1; },
       [&] {
         QMenu* menu = shown<QMenu>().front();
         // The field is empty and untouched: there is nothing to undo, cut, copy or select, which
         // leaves pasting as the one enabled entry.
         EXPECT_EQ(entries(menu), (QStringList{"Отменить (off)", "Повторить (off)", "Вырезать (off)", "Копировать (off)",
                                               "Вставить", "Выделить всё (off)"}))
             << entries(menu).join(", ").toStdString();
         menu->close();
         QCoreApplication::exit(0);
       },
       "done"},
  };

  shell::qt::Builder builder;
  builder.plugin(shell::qt::dialog());
  builder.invoke_handler(&app_host::invoke_entry);
  // The timers are made here because they need the application object as parent, and it exists
  // only once the builder runs.
  builder.setup([&](shell::AppHandle) -> std::expected<void, std::string> {
    auto* tick = new QTimer(qApp);
    QObject::connect(tick, &QTimer::timeout, [&] { ++ui_ticks; });
    tick->start(50);
    // Ends a stuck run after 60 seconds. Since the step number moves on before a step acts, the
    // name given is that of the step still waited for.
    QTimer::singleShot(60000, qApp, [&] {
      failed = std::string("timed out waiting for: ") + (step < steps.size() ? steps[step].name : "the end");
      QCoreApplication::exit(1);
    });
    auto* poll = new QTimer(qApp);
    // Each poll sets up the page's record if it is missing, asks for a plain copy of it, and tries
    // the current step against the copy received earlier. At most one step runs per poll.
    QObject::connect(poll, &QTimer::timeout, [&] {
      js(R"(
        if (!window.__cv && window.__CORVANE_INTERNALS__) {
          window.__cv = { answers: [], ticks: 0, ready: true };
          setInterval(() => window.__cv.ticks++, 100);
        }
        window.__cv ? JSON.parse(JSON.stringify(window.__cv)) : {})",
         [&](const QVariant& r) { page = r.toMap(); });
      if (step < steps.size() && steps[step].ready()) steps[step++].act();
    });
    poll->start(100);
    return {};
  });
  // Blocks until one of the two exit calls: 0 from the last step, 1 from the time limit. The
  // test's locals, captured by reference in the timers, stay alive for that whole time.
  auto code = builder.run(config::build_app_context(config::fixture_resources()));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(failed, "");
  EXPECT_EQ(*code, 0);
}

}  // namespace
