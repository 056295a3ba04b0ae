// The floor of bench/footprint.mjs: a Qt WebEngine window with a blank page holding one text
// field, nothing else. `--focus` puts the caret in the field; `--software` composes in software,
// as the client does on a software OpenGL (Qt's default is OpenGL whatever the renderer);
// `--timers <service origin> <token>` runs the signed-in client's repeating service requests and
// level re-reads from the blank page (a page of another loopback origin, as the client's is),
// nothing else;
// `--requests <service origin> <per second>` sends only that many GET "/health" a second from it,
// the price of one request in the web engine. Prints "painted <ms>" (from process start) once the
// page has loaded and its first frame is up.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  bool focus = false, software = false;
  QString service, token;
  int perSecond = 0;
  for (int i = 1; i < argc; ++i) {
    focus |= std::strcmp(argv[i], "--focus") == 0;
    software |= std::strcmp(argv[i], "--software") == 0;
    const bool timers = std::strcmp(argv[i], "--timers") == 0, requests = std::strcmp(argv[i], "--requests") == 0;
    if ((timers || requests) && i + 2 < argc) {
      service = QString::fromUtf8(argv[i + 1]);
      if (timers) token = QString::fromUtf8(argv[i + 2]);
      else perSecond = std::max(1, std::atoi(argv[i + 2]));
      i += 2;
    }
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
  const auto quoted = [](const QString& v) { return QStringLiteral("'%1'").arg(QString(v).replace('\\', "\\\\").replace('\'', "\\'")); };
  if (service.isEmpty()) {
    view.setHtml("<!doctype html><html><body><input type=text></body></html>");
  } else if (perSecond > 0) {
    const QString script = QStringLiteral("setInterval(() => fetch(%1 + '/health', { cache: 'no-store' }).then((r) => r.text()).catch(() => {}), %2);")
                               .arg(quoted(service))
                               .arg(1000 / perSecond);
    view.setHtml(QStringLiteral("<!doctype html><html><body><input type=text><script>%1</script></body></html>").arg(script),
                 QUrl(QStringLiteral("http://127.0.0.1:9/")));
  } else {
    // The signed-in chat window's repeating work, as the client asks it: presence heartbeat 1.5 s,
    // online members 3 s (one request serves the passport card and the page), online counter 3 s,
    // health 3 s given up after 2 s (the page's watch for a lost service), socket heartbeat 1 s,
    // the two 900 ms re-reads of the stored audio levels (the quick audio buttons' and the voice
    // session's), the game presence lists every 30 s and 60 s, and every 60 s the direct-message
    // bootstrap, the infrastructure status and the community point's events and unvoted votes.
    // Same methods, headers and cache modes as the client's requests.
    const QString script = QStringLiteral(R"JS(
const o = %1, t = %2, auth = { Authorization: 'Bearer ' + t };
const json = { ...auth, 'Content-Type': 'application/json' };
// At once and then every period, as the client's polls start (their first preflights go then).
const every = (ms, fn) => {
  const run = () => fn().catch(() => {});
  run();
  setInterval(run, ms);
};
const get = (path, headers) => fetch(o + path, headers ? { headers } : { cache: 'no-store' }).then((r) => r.json());
every(1500, () => fetch(o + '/api/app-presence/heartbeat', { method: 'POST', headers: auth }));
every(3000, () => get('/api/users/online'));
every(3000, () => get('/api/stats/online'));
every(3000, () => {
  const c = new AbortController(), timer = setTimeout(() => c.abort(), 2000);
  return fetch(o + '/health', { cache: 'no-store', signal: c.signal }).then((r) => r.text()).finally(() => clearTimeout(timer));
});
every(30000, () => get('/api/bdo-presence/active', auth));
every(60000, () => get('/api/game-presence/active', auth));
every(60000, () => get('/api/dm/bootstrap', json));
every(60000, () => get('/api/infrastructure/status', json));
const since = encodeURIComponent(new Date().toISOString());
const unvoted = () => get('/api/community-point/votes/unvoted-status', json);
unvoted().catch(() => {});
setInterval(() => get('/api/community-point/events/recent?since=' + since, json).then(unvoted).catch(() => {}), 60000);
const levelsKey = 'cv:audio-core:v1';
localStorage.setItem(levelsKey, JSON.stringify({ activeProfileId: 'default', profiles: [{ id: 'default', name: 'Основной профиль', defaultInputDeviceId: '', defaultInputDeviceLabel: '', defaultOutputDeviceId: '', defaultOutputDeviceLabel: '', defaultInputRuntimeHint: 'browser', defaultOutputRuntimeHint: 'auto' }], masterVolume: 100, inputGainPercent: 100, migratedFromLegacyRouting: false }));
let levels = null;
const reread = () => { const r = JSON.parse(localStorage.getItem(levelsKey)); levels = [r.masterVolume, r.inputGainPercent, r.profiles[0].id]; };
setInterval(reread, 900);
setInterval(reread, 900);
const ws = new WebSocket(o.replace(/^http/, 'ws') + '/api/chat/ws?token=' + encodeURIComponent(t));
ws.onopen = () => setInterval(() => ws.send(JSON.stringify({ type: 'heartbeat' })), 1000);
)JS");
    view.setHtml(QStringLiteral("<!doctype html><html><body><input type=text><script>%1</script></body></html>").arg(script.arg(quoted(service), quoted(token))),
                 QUrl(QStringLiteral("http://127.0.0.1:9/")));
  }
  view.show();
  view.activateWindow();
  return app.exec();
}
