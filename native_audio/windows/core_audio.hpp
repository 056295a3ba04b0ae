#pragma once
// The Windows half of native audio over the Core Audio COM interfaces: the device lists from the
// multimedia device enumerator and this process's own session volume in the mixer. Each search
// takes the enumerator it walks, so that a stand-in can be handed in where there is no device.
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <propsys.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "native_audio/devices.hpp"

namespace corvane::native_audio::win {

// Holds one reference and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For an out-parameter: drops what is held first.
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The endpoint's friendly name among its properties (PKEY_Device_FriendlyName).
inline constexpr PROPERTYKEY kFriendlyNameKey = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The error as the system describes it, with its code: "… (0x88890008)".
std::string hresult_text(HRESULT hr);

// COM on the calling thread for the multithreaded apartment, or the apartment the thread is
// already in; uninitialised at the end only when this scope initialised it.
class ComScope {
 public:
  ComScope();
  ~ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // The error text when COM could not be had.
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool uninitialise_ = false;
  std::optional<std::string> error_;
};

// The volume of the first session of process `pid` on any active rendering endpoint, in the
// order of the endpoints and then of their sessions; none when the process has no session.
std::expected<std::optional<ComPtr<ISimpleAudioVolume>>, std::string> find_own_audio_session(IMMDeviceEnumerator* devices,
                                                                                             DWORD pid);
std::expected<std::optional<std::uint8_t>, std::string> get_session_volume(IMMDeviceEnumerator* devices, DWORD pid);
std::expected<std::optional<std::uint8_t>, std::string> set_session_volume(IMMDeviceEnumerator* devices, DWORD pid,
                                                                           std::uint8_t percent);

std::expected<AudioDeviceList, std::string> list_devices(IMMDeviceEnumerator* devices);

// The system's device enumerator, created in the caller's COM scope.
std::expected<ComPtr<IMMDeviceEnumerator>, std::string> system_device_enumerator();

}  // namespace corvane::native_audio::win
