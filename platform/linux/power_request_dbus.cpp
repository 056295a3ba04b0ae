// Keep-awake requests over D-Bus: the display kind is the session's screensaver inhibit
// (org.freedesktop.ScreenSaver, or GNOME's session manager where that is what answers), the
// system kind is a login-manager "sleep:idle" block inhibitor, held as a file descriptor.
// A request object is one private session-bus connection; creating it fails without a bus.
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/power_request.hpp"

namespace corvane::platform {

namespace {

// Holds at most one display and one system inhibition per request object, each acquired by set and
// released by clear or the destructor. The display kind is a cookie that must go back to the
// service that issued it; the system kind lasts as long as a descriptor stays open. Bus wraps the
// connections and their blocking calls, and failures travel up as text.
constexpr int kCallTimeoutMs = 3000;
const char* const kAppName = "Corvane";

// Qt registers connections by name for the whole process and returns the existing one for a known
// name, so each Bus needs its own: "corvane-power-0", then "corvane-power-1".
std::atomic<int> g_connection_no{0};

// The environment variable wins, and an empty one counts as unset. Otherwise the usual socket path
// is used if it exists: XDG_RUNTIME_DIR=/run/user/1000 gives "unix:path=/run/user/1000/bus".
// Whether anything listens there shows only on connecting.
std::expected<QString, std::string> bus_address(bool system) {
  if (const char* env = std::getenv(system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS"); env && *env)
    return QString::fromUtf8(env);
  std::error_code ec;
  if (system) {
    if (std::filesystem::exists("/run/dbus/system_bus_socket", ec)) return QStringLiteral("unix:path=/run/dbus/system_bus_socket");
    return std::unexpected("no D-Bus system bus");
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    auto p = std::filesystem::path(run) / "bus";
    if (std::filesystem::exists(p, ec)) return QString::fromStdString("unix:path=" + p.string());
  }
  return std::unexpected("no D-Bus session bus");
}

// A private connection to one bus; disconnected with the object.
class Bus {
 public:
  static std::expected<std::unique_ptr<Bus>, std::string> open(bool system) {
    auto addr = bus_address(system);
    if (!addr) return std::unexpected(addr.error());
    QString name = QStringLiteral("corvane-power-%1").arg(g_connection_no.fetch_add(1));
    auto conn = QDBusConnection::connectToBus(*addr, name);
    if (!conn.isConnected()) {
      std::string why = conn.lastError().message().toStdString();
      // A failed connection still occupies its name in Qt until it is removed here.
      QDBusConnection::disconnectFromBus(name);
      return std::unexpected(why.empty() ? std::string("cannot connect to D-Bus") : why);
    }
    return std::unique_ptr<Bus>(new Bus(name, conn));
  }
  // conn_ still refers to the connection at this point; it closes once that last reference goes
  // too.
  ~Bus() { QDBusConnection::disconnectFromBus(name_); }

  // The reply's arguments, or the error's text.
  std::expected<QList<QVariant>, std::pair<QString, std::string>> call(const QString& service, const QString& path,
                                                                      const QString& iface, const QString& method,
                                                                      const QList<QVariant>& args) {
    auto msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    auto r = conn_.call(msg, QDBus::Block, kCallTimeoutMs);
    // Errors and timeouts both end here. The error name is returned beside the text because
    // inhibit_idle decides on it.
    if (r.type() != QDBusMessage::ReplyMessage) {
      std::string text = r.errorMessage().toStdString();
      if (text.empty()) text = r.errorName().toStdString();
      if (text.empty()) text = "no reply from " + service.toStdString();
      return std::unexpected(std::pair{r.errorName(), text});
    }
    return r.arguments();
  }

 private:
  Bus(QString name, QDBusConnection conn) : name_(std::move(name)), conn_(std::move(conn)) {}
  QString name_;
  QDBusConnection conn_;
};

class DbusPowerRequest : public PowerRequest {
 public:
  DbusPowerRequest(std::unique_ptr<Bus> session, std::string reason)
      : session_(std::move(session)), reason_(QString::fromStdString(reason)) {}

  // Runs while both buses are still open, so the cookie can still be returned; a failure has
  // nobody to go to.
  ~DbusPowerRequest() override {
    (void)clear(PowerRequestKind::Display);
    (void)clear(PowerRequestKind::System);
  }

  std::expected<void, std::string> set(PowerRequestKind kind) override {
    return kind == PowerRequestKind::Display ? inhibit_idle() : inhibit_sleep();
  }

  std::expected<void, std::string> clear(PowerRequestKind kind) override {
    if (kind == PowerRequestKind::System) {
      // Closing our descriptor is the whole release; the login manager needs no call.
      if (sleep_fd_ >= 0) ::close(sleep_fd_);
      sleep_fd_ = -1;
      return {};
    }
    if (!cookie_) return {};
    // The two services spell the method differently, "Uninhibit" and "UnInhibit", and both take
    // the cookie as an unsigned 32-bit value.
    auto r = gnome_ ? session_->call("org.gnome.SessionManager", "/org/gnome/SessionManager",
                                     "org.gnome.SessionManager", "Uninhibit", {QVariant::fromValue(*cookie_)})
                    : session_->call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "UnInhibit", {QVariant::fromValue(*cookie_)});
    // Forgotten even when the call failed, so a later set asks for a new inhibition instead of
    // taking the old one as held.
    cookie_.reset();
    if (!r) return std::unexpected(r.error().second);
    return {};
  }

 private:
  std::expected<void, std::string> inhibit_idle() {
    // A repeated set keeps the cookie it has; a second one would overwrite the first, which could
    // then not be returned.
    if (cookie_) return {};
    auto r = session_->call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver", "Inhibit", {QString(kAppName), reason_});
    if (r && !r->isEmpty()) {
      cookie_ = r->first().toUInt();
      gnome_ = false;
      return {};
    }
    // Only an absent service leads to GNOME; a timeout or a refusal is reported as it came.
    if (!r && r.error().first == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
      // GNOME answers on its session manager instead; 8 = inhibit idle.
      auto g = session_->call("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                              "Inhibit", {QString(kAppName), QVariant::fromValue(0u), reason_, QVariant::fromValue(8u)});
      if (g && !g->isEmpty()) {
        cookie_ = g->first().toUInt();
        gnome_ = true;
        return {};
      }
    }
    // When GNOME gave no cookie either, the caller sees the first service's error. The line after
    // this is reached only by a reply without arguments.
    if (!r) return std::unexpected(r.error().second);
    return std::unexpected("the screensaver service answered no cookie");
  }

  std::expected<void, std::string> inhibit_sleep() {
    if (sleep_fd_ >= 0) return {};
    // Opened at the first system request and kept for later ones, so display requests work without
    // a system bus.
    if (!system_) {
      auto bus = Bus::open(true);
      if (!bus) return std::unexpected(bus.error());
      system_ = std::move(*bus);
    }
    auto r = system_->call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", {QStringLiteral("sleep:idle"), QString(kAppName), reason_, QStringLiteral("block")});
    if (!r) return std::unexpected(r.error().second);
    if (r->isEmpty()) return std::unexpected("the login manager answered no inhibitor");
    auto fd = r->first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) return std::unexpected("the login manager answered no inhibitor");
    // The Qt object closes its own descriptor when it goes out of scope, so a duplicate has to
    // carry the lock. Close-on-exec keeps it out of programs we start, which would otherwise hold
    // the block after clear.
    sleep_fd_ = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (sleep_fd_ < 0) return std::unexpected("cannot keep the inhibitor descriptor");
    return {};
  }

  std::unique_ptr<Bus> session_;
  std::unique_ptr<Bus> system_;
  QString reason_;
  // Empty means nothing is held; any number a service returns, 0 included, counts as a cookie.
  std::optional<std::uint32_t> cookie_;
  bool gnome_ = false;
  // -1 means not held; 0 is a valid descriptor, hence the >= 0 tests.
  int sleep_fd_ = -1;
};

class DbusPowerRequests : public PowerRequests {
 public:
  // Connects at once, so a missing session bus shows here and not at the first set. The reason is
  // copied, as the view may not outlive the call.
  std::expected<std::unique_ptr<PowerRequest>, std::string> create(std::string_view reason) override {
    auto session = Bus::open(false);
    if (!session) return std::unexpected(session.error());
    return std::make_unique<DbusPowerRequest>(std::move(*session), std::string(reason));
  }
};

}  // namespace

// Touches no bus; that waits for create.
std::unique_ptr<PowerRequests> make_power_requests() { return std::make_unique<DbusPowerRequests>(); }

}  // namespace corvane::platform
