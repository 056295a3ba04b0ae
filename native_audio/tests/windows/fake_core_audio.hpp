/*
 * Answers Core Audio calls from plain data that a test fills in. A FakeEnumerator hands out a
 * FakeCollection, which yields FakeDevice objects; a device gives FakeProps for its name, or a
 * FakeManager that leads through FakeSessionList to FakeSessionObject. Apart from FakeProps, these
 * objects hold a reference to one shared FakeAudioSystem, and those below the enumerator add
 * positions in its vectors. The system must therefore outlive them, and a change to it shows at
 * once. An object starts with one reference, which passes to whoever receives the pointer.
 */
#pragma once
// A stand-in for the system's audio endpoints and their mixer sessions, behind the same COM
// interfaces, for machines (and Wine) without such devices. Any step can be made to fail with a
// chosen HRESULT; every object counts itself, so a test can tell that all were released.
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native_audio/windows/core_audio.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::native_audio::testing {

// The level is kept as given, without a range check, so tests can offer 1.5, -0.2 or NaN to the
// code that reads it.
struct FakeSession {
  DWORD pid = 0;
  float level = 1.0f;
};

// A missing name and a blank one are different cases: the first makes the property store answer an
// empty value, the second a string of spaces. The name is UTF-8 and is widened when it is read.
struct FakeEndpoint {
  std::optional<std::string> name;
  EDataFlow flow = eRender;
  std::vector<FakeSession> sessions;
};

// The one place that holds state. Objects made twice for the same session see the same level,
// because they look it up here.
struct FakeAudioSystem {
  std::vector<FakeEndpoint> endpoints;
  // Positions in `endpoints`, counted over both directions. Without a value, the request for the
  // default answers ERROR_NOT_FOUND.
  std::optional<std::size_t> default_render, default_capture;
  // Step name ("endpoints", "endpoint count", "endpoint#1", "activate", "sessions", "session count",
  // "session#0", "control2", "pid", "volume", "get", "set") to the failure it answers.
  std::map<std::string, HRESULT> fail;
  // Only successful writes are recorded, in call order; setting 0.37 on session 1 of endpoint 2
  // adds "2/1=0.370000".
  std::vector<std::string> set_calls;  // "endpoint/session=level"
  // A step that is not in the map answers S_OK. Callers test the result with FAILED, so a success
  // code stored in the map changes nothing.
  HRESULT failure(const std::string& step) const {
    auto it = fail.find(step);
    return it == fail.end() ? S_OK : it->second;
  }
};

// Inline, so that all sources including this header share one counter.
inline std::atomic<int> g_live_fakes{0};

// Implements IUnknown once for a fake with one or more interfaces: the single AddRef, Release and
// QueryInterface override those of each listed base, and all of them share one reference count.
template <class... Ifaces>
class FakeObject : public Ifaces... {
 public:
  FakeObject() { ++g_live_fakes; }
  // Virtual because Release deletes through this base; the derived members, such as names and
  // vectors, must be destroyed too.
  virtual ~FakeObject() { --g_live_fakes; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The new count is kept in a local, since the object may be gone by the time it is returned.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // With several interfaces there are several IUnknown bases. Going through the first gives the
    // same pointer for each query, which COM uses as the object's identity. The fold below then
    // tries the listed interfaces one by one.
    if (iid == __uuidof(IUnknown)) *out = static_cast<IUnknown*>(static_cast<typename First<Ifaces...>::type*>(this));
    ((iid == __uuidof(Ifaces) ? (void)(*out = static_cast<Ifaces*>(this)) : (void)0), ...);
    // Asked last, for interfaces that are bases of the listed ones and so are missing from the
    // pack.
    if (!*out) *out = more_interfaces(iid);
    if (!*out) return E_NOINTERFACE;
    // The caller owns the pointer it gets and has to release it.
    AddRef();
    return S_OK;
  }

 protected:
  // Returns the pointer without adding a reference, which QueryInterface does. It must be cast to
  // the requested interface before it becomes void*, or the caller would use the wrong base.
  virtual void* more_interfaces(REFIID) { return nullptr; }

 private:
  // Picks the first type of the pack, for the IUnknown cast.
  template <class A, class...>
  struct First {
    using type = A;
  };
  // Starts at one, for the creator; a fake handed to an out-parameter needs no further AddRef.
  std::atomic<ULONG> refs_{1};
};

class FakeProps : public FakeObject<IPropertyStore> {
 public:
  explicit FakeProps(std::optional<std::string> name) : name_(std::move(name)) {}
  // The device listing reads names through GetValue alone; the other methods answer E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* v) override {
    // Comes first so that the early return leaves a valid empty value, which the caller can still
    // clear.
    PropVariantInit(v);
    if (!(key == win::kFriendlyNameKey) || !name_) return S_OK;  // VT_EMPTY: no such value
    std::wstring w = platform::win::wide(*name_);
    // PropVariantClear frees the string with the COM task allocator, so it has to come from there.
    // The extra character is the terminator: "Speakers" takes 9 wide characters.
    auto* s = static_cast<wchar_t*>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    wcscpy(s, w.c_str());
    v->vt = VT_LPWSTR;
    v->pwszVal = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }

 private:
  std::optional<std::string> name_;
};

// One object is both the control and the volume of a session, as the search queries the volume
// from the session control it was given.
class FakeSessionObject : public FakeObject<IAudioSessionControl2, ISimpleAudioVolume> {
 public:
  FakeSessionObject(FakeAudioSystem& sys, std::size_t endpoint, std::size_t index)
      : sys_(sys), endpoint_(endpoint), index_(index) {}
  // Looked up on each call rather than stored, so that a level set through one object is read back
  // through another.
  FakeSession& s() { return sys_.endpoints[endpoint_].sessions[index_]; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Checked before the common lookup, so that a test can refuse this interface although the
    // object has it. The out-parameter is cleared, as COM expects of a failed query.
    if (iid == __uuidof(IAudioSessionControl2) && FAILED(sys_.failure("control2"))) {
      *out = nullptr;
      return sys_.failure("control2");
    }
    if (iid == __uuidof(ISimpleAudioVolume) && FAILED(sys_.failure("volume"))) {
      *out = nullptr;
      return sys_.failure("volume");
    }
    return FakeObject::QueryInterface(iid, out);
  }
  // IAudioSessionControl
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* st) override {
    *st = AudioSessionStateInactive;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override { return E_NOTIMPL; }
  // IAudioSessionControl2
  HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pid) override {
    if (FAILED(sys_.failure("pid"))) return sys_.failure("pid");
    *pid = s().pid;
    return S_OK;
  }
  // S_FALSE is the answer "no" here, not a failure.
  HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL) override { return E_NOTIMPL; }
  // ISimpleAudioVolume
  HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, LPCGUID) override {
    // Returns before the level or the record changes.
    if (FAILED(sys_.failure("set"))) return sys_.failure("set");
    s().level = level;
    sys_.set_calls.push_back(std::to_string(endpoint_) + "/" + std::to_string(index_) + "=" + std::to_string(level));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) override {
    if (FAILED(sys_.failure("get"))) return sys_.failure("get");
    *level = s().level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL*) override { return E_NOTIMPL; }

 protected:
  // IAudioSessionControl is a base of IAudioSessionControl2, not a listed interface, so the common
  // lookup misses it.
  void* more_interfaces(REFIID iid) override {
    return iid == __uuidof(IAudioSessionControl) ? static_cast<IAudioSessionControl*>(static_cast<IAudioSessionControl2*>(this))
                                                 : nullptr;
  }

 private:
  FakeAudioSystem& sys_;
  std::size_t endpoint_, index_;
};

class FakeSessionList : public FakeObject<IAudioSessionEnumerator> {
 public:
  FakeSessionList(FakeAudioSystem& sys, std::size_t endpoint) : sys_(sys), endpoint_(endpoint) {}
  HRESULT STDMETHODCALLTYPE GetCount(int* n) override {
    if (FAILED(sys_.failure("session count"))) return sys_.failure("session count");
    *n = static_cast<int>(sys_.endpoints[endpoint_].sessions.size());
    return S_OK;
  }
  // The step name holds the session's position but not its endpoint, so "session#1" fails at
  // whichever endpoint first gets that far. The caller keeps `i` below the count; it is used as
  // given.
  HRESULT STDMETHODCALLTYPE GetSession(int i, IAudioSessionControl** out) override {
    if (HRESULT hr = sys_.failure("session#" + std::to_string(i)); FAILED(hr)) return hr;
    *out = static_cast<IAudioSessionControl2*>(new FakeSessionObject(sys_, endpoint_, static_cast<std::size_t>(i)));
    return S_OK;
  }

 private:
  FakeAudioSystem& sys_;
  std::size_t endpoint_;
};

class FakeManager : public FakeObject<IAudioSessionManager2> {
 public:
  FakeManager(FakeAudioSystem& sys, std::size_t endpoint) : sys_(sys), endpoint_(endpoint) {}
  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** out) override {
    if (FAILED(sys_.failure("sessions"))) return sys_.failure("sessions");
    *out = new FakeSessionList(sys_, endpoint_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override { return E_NOTIMPL; }

 private:
  FakeAudioSystem& sys_;
  std::size_t endpoint_;
};

class FakeDevice : public FakeObject<IMMDevice, IMMEndpoint> {
 public:
  FakeDevice(FakeAudioSystem& sys, std::size_t endpoint) : sys_(sys), endpoint_(endpoint) {}
  // The "activate" failure comes before the interface check. Session managers are the only thing a
  // device offers.
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    *out = nullptr;
    if (FAILED(sys_.failure("activate"))) return sys_.failure("activate");
    if (iid != __uuidof(IAudioSessionManager2)) return E_NOINTERFACE;
    *out = static_cast<IAudioSessionManager2*>(new FakeManager(sys_, endpoint_));
    return S_OK;
  }
  // The store gets a copy of the name, so it does not depend on the system afterwards. No failure
  // step applies here.
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** out) override {
    *out = new FakeProps(sys_.endpoints[endpoint_].name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* st) override {
    *st = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
    *flow = sys_.endpoints[endpoint_].flow;
    return S_OK;
  }

 private:
  FakeAudioSystem& sys_;
  std::size_t endpoint_;
};

// Translates positions in a filtered list to positions in the system. For outputs at 0, 2 and 3,
// Item(1) gives a device for endpoint 2.
class FakeCollection : public FakeObject<IMMDeviceCollection> {
 public:
  FakeCollection(FakeAudioSystem& sys, std::vector<std::size_t> members) : sys_(sys), members_(std::move(members)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* n) override {
    if (FAILED(sys_.failure("endpoint count"))) return sys_.failure("endpoint count");
    *n = static_cast<UINT>(members_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT i, IMMDevice** out) override {
    // The step uses the position in this collection, not in the system, and is tested before the
    // range.
    if (HRESULT hr = sys_.failure("endpoint#" + std::to_string(i)); FAILED(hr)) return hr;
    if (i >= members_.size()) return E_INVALIDARG;
    *out = static_cast<IMMDevice*>(new FakeDevice(sys_, members_[i]));
    return S_OK;
  }

 private:
  FakeAudioSystem& sys_;
  std::vector<std::size_t> members_;
};

class FakeEnumerator : public FakeObject<IMMDeviceEnumerator> {
 public:
  explicit FakeEnumerator(FakeAudioSystem& sys) : sys_(sys) {}
  // The state mask is ignored, as each fake endpoint counts as active. Members keep the order of
  // the system's vector.
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** out) override {
    if (FAILED(sys_.failure("endpoints"))) return sys_.failure("endpoints");
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < sys_.endpoints.size(); ++i)
      if (flow == eAll || sys_.endpoints[i].flow == flow) members.push_back(i);
    *out = new FakeCollection(sys_, std::move(members));
    return S_OK;
  }
  // The role is ignored, and any direction but eRender gets the capture default.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** out) override {
    auto which = flow == eRender ? sys_.default_render : sys_.default_capture;
    if (!which) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *out = static_cast<IMMDevice*>(new FakeDevice(sys_, *which));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }

 private:
  FakeAudioSystem& sys_;
};

}  // namespace corvane::native_audio::testing
