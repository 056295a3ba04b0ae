// A stand-in for the desktop's screensaver service on the session bus. Prints "ready" once it
// owns the name, then one line per call: "Inhibit <app>|<reason> -> <cookie>", "UnInhibit <cookie>".
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>

#include <cstdio>

class ScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public slots:
  uint Inhibit(const QString& app, const QString& reason) {
    uint cookie = ++next_;
    std::printf("Inhibit %s|%s -> %u\n", qPrintable(app), qPrintable(reason), cookie);
    std::fflush(stdout);
    return cookie;
  }
  void UnInhibit(uint cookie) {
    std::printf("UnInhibit %u\n", cookie);
    std::fflush(stdout);
  }

 private:
  uint next_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ScreenSaver saver;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.ScreenSaver")) {
    std::printf("failed %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "fake_screensaver_service.moc"
