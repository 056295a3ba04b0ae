// The floor of bench/footprint.mjs: a Qt WebEngine window with a blank page holding one text
// field, nothing else. `--focus` puts the caret in the field; `--software` composes in software,
// as the client does on a software OpenGL (Qt's default is OpenGL whatever the renderer). Prints "painted <ms>" (from process
// start) once the page has loaded and its first frame is up.
#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  bool focus = false, software = false;
  for (int i = 1; i < argc; ++i) {
    focus |= std::strcmp(argv[i], "--focus") == 0;
    software |= std::strcmp(argv[i], "--software") == 0;
  }
  // As the client does: Chromium's sandbox cannot run as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QWebEngineView view;
  view.resize(1600, 1000);
  QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) {
    if (focus) view.page()->runJavaScript("document.querySelector('input').focus()");
    // A frame is up after the next two animation frames.
    view.page()->runJavaScript(
        "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))",
        [&](const QVariant&) {
          std::printf("painted %lld\n", static_cast<long long>(clock.elapsed()));
          std::fflush(stdout);
        });
  });
  // As the client does: freed heap pages go back to the system every 20 s, so the floor counts
  // the memory in use, not wherever glibc's heap top happens to lie.
  QTimer trim;
  QObject::connect(&trim, &QTimer::timeout, [] { QThreadPool::globalInstance()->start([] { ::malloc_trim(0); }); });
  trim.start(20000);
  view.setHtml("<!doctype html><html><body><input type=text></body></html>");
  view.show();
  view.activateWindow();
  return app.exec();
}
