/*
 * Opens message, question, text and file dialogs without blocking and hands each answer to a
 * callback. open_dialog picks a builder by the command's name; the builder creates its dialog on
 * the heap, fills it from the page's JSON and passes it to show_async with a function that turns
 * the result into an answer. From there the dialog's own signals drive it: finishing answers and
 * schedules the deletion, and destruction without an answer gives the cancelled value. Separately,
 * load_qt_translations installs Qt's own texts for a language.
 */
#include "shell/qt/dialogs.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace corvane::shell::qt {

namespace {

// A value of the wrong type counts as absent, but an empty string that is present is returned as
// it is; a caller that needs some text must check for that.
std::string text_of(const Json& args, const char* key, std::string fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// The result is an object in every case. It refers into `args` or to the static one, so it must
// not outlive `args`.
const Json& options_of(const Json& args) {
  static const Json empty = Json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Once per dialog: the first answer wins, later ones (the box going away after it answered) are
// dropped.
DialogDone once(DialogDone done) {
  // Shared, because the callback is copied into two signal handlers and both copies have to see
  // the same flag.
  auto called = std::make_shared<bool>(false);
  return [called, done = std::move(done)](Answer a) {
    if (*called) return;
    *called = true;
    // The flag is already set here, so a callback that brings the dialog down itself does not get
    // a second answer.
    done(std::move(a));
  };
}

// The box's window manager frame shows the whole title: the box is made at least as wide as the
// title plus the frame's buttons, instead of as wide as its message.
void fit_title(QDialog& box, const QString& title) {
  QFontMetrics fm(box.font());
  const int wanted = fm.horizontalAdvance(title) * 5 / 4 + 160;
  // A message box takes its size from its layout, so a spacer of no height, in a new last row
  // across all columns, widens it from inside. A title 400 pixels wide asks for 400 * 5 / 4 + 160
  // = 660.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  else
    box.setMinimumWidth(wanted);
}

// Shows `dialog` window-modal and answers with `answer(result)` when it finishes; `cancelled`
// when it is destroyed unanswered (its window closed).
template <class D, class F>
void show_async(D* dialog, DialogDone done, Answer cancelled, F answer) {
  auto finish = once(std::move(done));
  QPointer<D> guard(dialog);
  QObject::connect(dialog, &QDialog::finished, dialog, [guard, finish, answer](int result) {
    if (!guard) return;
    // The answer is read while the dialog still exists. It is then deleted later and not at once,
    // because it is still emitting this signal; the `destroyed` that follows finds the answer
    // already given.
    finish(answer(*guard, result));
    guard->deleteLater();
  });
  QObject::connect(dialog, &QObject::destroyed, [finish, cancelled] { finish(cancelled); });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

void message_box(QWidget* parent, const std::string& c, const Json& a, const std::string& default_title, DialogDone done) {
  const Json& o = options_of(a);
  QString title = qs(text_of(a, "title", text_of(o, "title", default_title)));
  // text_of lets an empty title through, so the default is applied once more.
  if (title.isEmpty()) title = qs(default_title);
  std::string kind = text_of(a, "kind", "info");
  auto icon = kind == "error" ? QMessageBox::Critical : kind == "warning" ? QMessageBox::Warning : QMessageBox::Information;
  auto* box = new QMessageBox(icon, title, qs(text_of(a, "message")), QMessageBox::NoButton, parent);
  // The message is the page's plain text, never markup.
  box->setTextFormat(Qt::PlainText);
  if (c == "message") {
    box->addButton(qs(text_of(a, "okLabel", "OK")), QMessageBox::AcceptRole);
    fit_title(*box, title);
    show_async(box, std::move(done), Answer(nullptr), [](QMessageBox&, int) { return Answer(nullptr); });
    return;
  }
  auto* yes = box->addButton(qs(text_of(a, "okLabel", c == "ask" ? "Да" : "OK")), QMessageBox::YesRole);
  auto* no = box->addButton(qs(text_of(a, "cancelLabel", c == "ask" ? "Нет" : "Отмена")), QMessageBox::NoRole);
  box->setDefaultButton(yes);
  // Escape and the frame's close button count as the no button, so both answer false.
  box->setEscapeButton(no);
  fit_title(*box, title);
  QPointer<QAbstractButton> yes_button(yes);
  // With buttons added by hand the result number does not tell which one was pressed, so the
  // clicked button itself is compared.
  show_async(box, std::move(done), Answer(false),
             [yes_button](QMessageBox& b, int) { return Answer(yes_button && b.clickedButton() == yes_button.data()); });
}

void text_prompt(QWidget* parent, const Json& a, const std::string& default_title, DialogDone done) {
  auto* dialog = new QInputDialog(parent);
  QString title = qs(text_of(a, "title", default_title));
  dialog->setWindowTitle(title.isEmpty() ? qs(default_title) : title);
  dialog->setLabelText(qs(text_of(a, "message")));
  dialog->setTextValue(qs(text_of(a, "value")));
  dialog->setOkButtonText(qs(text_of(a, "okLabel", "OK")));
  dialog->setCancelButtonText(qs(text_of(a, "cancelLabel", "Отмена")));
  dialog->setMinimumWidth(QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle()) * 5 / 4 + 160);
  show_async(dialog, std::move(done), Answer(nullptr), [](QInputDialog& d, int result) {
    // An accepted empty field answers "", which the page can tell from the null of a cancelled
    // prompt.
    return result == QDialog::Accepted ? Answer(d.textValue().toStdString()) : Answer(nullptr);
  });
}

// Builds Qt's filter text: a filter named Images with png and jpg becomes "Images (*.png *.jpg)",
// and several are joined by ";;". The extensions are expected without their dot.
QString name_filters(const Json& o) {
  QStringList filters;
  if (o.contains("filters") && o["filters"].is_array()) {
    for (auto& f : o["filters"]) {
      QStringList exts;
      if (f.is_object() && f.contains("extensions") && f["extensions"].is_array())
        for (auto& e : f["extensions"])
          if (e.is_string()) exts << "*." + qs(e.get<std::string>());
      filters << qs(text_of(f, "name", "")) + " (" + exts.join(' ') + ")";
    }
  }
  return filters.join(";;");
}

void file_dialog(QWidget* parent, const std::string& c, const Json& a, const std::string& default_title, DialogDone done,
                 std::function<void(const std::string&)> saved) {
  const Json& o = options_of(a);
  QString title = qs(text_of(a, "title", text_of(o, "title", default_title)));
  // A default path that names a file opens its folder with the file chosen.
  auto* dialog = new QFileDialog(parent, title, qs(text_of(o, "defaultPath")), name_filters(o));
  const bool multiple = o.is_object() && o.value("multiple", false) == true;
  const bool directory = o.is_object() && o.value("directory", false) == true;
  // The order decides between options that are set together: save wins over directory, and
  // directory over multiple.
  if (c == "save") {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
  } else if (directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  const bool save = c == "save";
  show_async(dialog, std::move(done), Answer(nullptr), [save, multiple, saved](QFileDialog& d, int result) -> Answer {
    QStringList paths = result == QDialog::Accepted ? d.selectedFiles() : QStringList();
    if (paths.isEmpty()) return nullptr;
    if (save) {
      // Runs before the path is returned, and so before the page hears of it: whatever `saved`
      // sets up is in place when the page starts to write.
      if (saved) saved(paths.front().toStdString());
      return paths.front().toStdString();
    }
    // For an open dialog the shape follows `multiple`, not the number of files: one chosen file
    // still comes as a list of one.
    if (!multiple) return paths.front().toStdString();
    Answer list = Answer::array();
    for (auto& p : paths) list.push_back(p.toStdString());
    return list;
  });
}

}  // namespace

// For an unknown command neither callback is called, so the caller still owes the answer.
bool open_dialog(QWidget* parent, const std::string& command, const Json& args, const std::string& default_title,
                 DialogDone done, std::function<void(const std::string&)> saved) {
  if (command == "message" || command == "ask" || command == "confirm") {
    message_box(parent, command, args, default_title, std::move(done));
    return true;
  }
  if (command == "prompt") {
    text_prompt(parent, args, default_title, std::move(done));
    return true;
  }
  if (command == "open" || command == "save") {
    file_dialog(parent, command, args, default_title, std::move(done), std::move(saved));
    return true;
  }
  return false;
}

bool load_qt_translations(const QLocale& locale) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // The application becomes the owner, because installTranslator does not take ownership and the
  // translator has to live as long as its texts are used.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Tries the locale's full name first and then shorter ones: qtbase_de_AT, then qtbase_de.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
    std::fprintf(stderr, "Qt's translations for %s are missing in %s: its own texts stay in English\n",
                 locale.name().toUtf8().constData(), dir.toUtf8().constData());
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace corvane::shell::qt
