#pragma once
// The host's own dialogs: message boxes, questions, a text prompt and the file choosers. Each
// opens window-modal and answers through its callback once it is closed. None runs a nested event
// loop: called from inside a page's message, a nested loop would hold the web engine's own tasks,
// and with them every window's frames, timers and command answers, until the member answered.
#include <QLocale>

#include <functional>
#include <string>

#include "common/json.hpp"

class QWidget;

namespace corvane::shell::qt {

using DialogDone = std::function<void(Answer)>;

// Opens the dialog a command of the dialog plugin names ("message", "ask", "confirm", "prompt",
// "open", "save") over `parent` (none: a free window) and returns at once; false for another name.
// `done` is called exactly once: with the answer when the box is closed, or as cancelled when the
// box goes away with its window. `saved` hears the path a save dialog answered.
bool open_dialog(QWidget* parent, const std::string& command, const Json& args, const std::string& default_title,
                 DialogDone done, std::function<void(const std::string&)> saved = {});

// Loads Qt's own translations (buttons, file dialogs) for `locale` from the system's translation
// folder; false, with a log line, when there is none for that language.
bool load_qt_translations(const QLocale& locale);

}  // namespace corvane::shell::qt
