// One system power request object with a simple reason string; the display kind is
// PowerRequestDisplayRequired, the system kind PowerRequestSystemRequired.
#include "platform/windows/power_request_win.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

namespace {

// Maps the two request kinds onto calls through a table of system functions. The factory opens one
// system handle per create() call and gives it to a request object, which owns it from then on.
// That object remembers which kinds it has set, so a repeated set or clear succeeds without
// reaching the system.
POWER_REQUEST_TYPE request_type(PowerRequestKind kind) {
  return kind == PowerRequestKind::Display ? PowerRequestDisplayRequired : PowerRequestSystemRequired;
}

class WinPowerRequest : public PowerRequest {
 public:
  WinPowerRequest(const win::PowerApi& api, HANDLE h) : api_(api), handle_(h) {}
  // A kind that is not held costs nothing here, and a failed clear is dropped since a destructor
  // cannot report it. The handle is closed last because both clears use it.
  ~WinPowerRequest() override {
    (void)clear(PowerRequestKind::Display);
    (void)clear(PowerRequestKind::System);
    api_.close(handle_);
  }
  std::expected<void, std::string> set(PowerRequestKind kind) override {
    bool& held = kind == PowerRequestKind::Display ? display_ : system_;
    // The system counts the sets of each kind, so two sets would need two clears. With the flag,
    // set, set, clear makes one call each way.
    if (held) return {};
    if (!api_.set(handle_, request_type(kind))) return std::unexpected(win::last_error_text());
    held = true;
    return {};
  }
  std::expected<void, std::string> clear(PowerRequestKind kind) override {
    bool& held = kind == PowerRequestKind::Display ? display_ : system_;
    if (!held) return {};
    if (!api_.clear(handle_, request_type(kind))) return std::unexpected(win::last_error_text());
    // Reached only on success: after a failed clear the kind still counts as held, and a later
    // clear or the destructor tries again.
    held = false;
    return {};
  }

 private:
  win::PowerApi api_;
  HANDLE handle_;
  bool display_ = false;
  bool system_ = false;
};

class WinPowerRequests : public PowerRequests {
 public:
  explicit WinPowerRequests(const win::PowerApi& api) : api_(api) {}
  std::expected<std::unique_ptr<PowerRequest>, std::string> create(std::string_view reason) override {
    std::wstring text = win::wide(reason);  // kept alive for the call; the system copies it
    REASON_CONTEXT ctx{};
    ctx.Version = POWER_REQUEST_CONTEXT_VERSION;
    ctx.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    ctx.Reason.SimpleReasonString = text.data();
    HANDLE h = api_.create(&ctx);
    if (h == INVALID_HANDLE_VALUE || !h) return std::unexpected(win::last_error_text());
    return std::make_unique<WinPowerRequest>(api_, h);
  }

 private:
  // Copied into each request, which can therefore outlive this factory.
  win::PowerApi api_;
};

}  // namespace

namespace win {

PowerApi system_power_api() { return {::PowerCreateRequest, ::PowerSetRequest, ::PowerClearRequest, ::CloseHandle}; }

std::unique_ptr<PowerRequests> make_power_requests(const PowerApi& api) { return std::make_unique<WinPowerRequests>(api); }

}  // namespace win

std::unique_ptr<PowerRequests> make_power_requests() { return win::make_power_requests(win::system_power_api()); }

}  // namespace corvane::platform
