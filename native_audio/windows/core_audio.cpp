/*
 * Finds this process's session in the Windows mixer to read or set its volume, and lists the audio
 * devices. The public functions at the end open a COM scope, create the system's enumerator and
 * pass it to the functions in `win`, which work with whatever enumerator they are given. Reading
 * and setting share one search, find_own_audio_session. Results keep three cases apart: an error
 * text, success without a session, and a value. Interfaces are held in ComPtr, so an early return
 * releases what was taken.
 */
#include "native_audio/windows/core_audio.hpp"


#include <cmath>

#include "native_audio/mixer_volume.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::native_audio::win {

std::string hresult_text(HRESULT hr) { return platform::win::error_text(static_cast<std::uint32_t>(hr)); }

// RPC_E_CHANGED_MODE means the thread already has COM in another apartment. COM can be used there,
// so it is no error, but the failed call was not counted and must not be matched by
// CoUninitialize.
ComScope::ComScope() {
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) uninitialise_ = true;  // S_FALSE too: it counts once more
  else if (hr != RPC_E_CHANGED_MODE) error_ = "Не удалось инициализировать COM для аудиосессии: " + hresult_text(hr);
}

ComScope::~ComScope() {
  if (uninitialise_) ::CoUninitialize();
}

std::expected<ComPtr<IMMDeviceEnumerator>, std::string> system_device_enumerator() {
  ComPtr<IMMDeviceEnumerator> e;
  HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(e.put()));
  if (FAILED(hr) || !e) return std::unexpected("Не удалось создать enumerator аудиоустройств Windows: " + hresult_text(hr));
  return e;
}

// Walks outputs, then their sessions, and stops at the first match. The first failing step ends
// the search with an error, even if a later endpoint might have held the session.
std::expected<std::optional<ComPtr<ISimpleAudioVolume>>, std::string> find_own_audio_session(IMMDeviceEnumerator* devices,
                                                                                             DWORD pid) {
  auto fail = [](const std::string& what, HRESULT hr) { return std::unexpected(what + hresult_text(hr)); };
  ComPtr<IMMDeviceCollection> endpoints;
  // Only outputs are asked for, so the number in the error text below counts outputs and not all
  // devices.
  HRESULT hr = devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put());
  if (FAILED(hr)) return fail("Не удалось перечислить активные аудиовыходы Windows: ", hr);
  UINT endpoint_count = 0;
  if (hr = endpoints->GetCount(&endpoint_count); FAILED(hr)) return fail("Не удалось получить количество аудиовыходов Windows: ", hr);
  for (UINT j = 0; j < endpoint_count; ++j) {
    ComPtr<IMMDevice> endpoint;
    if (hr = endpoints->Item(j, endpoint.put()); FAILED(hr))
      return fail("Не удалось получить аудиовыход Windows #" + std::to_string(j) + ": ", hr);
    ComPtr<IAudioSessionManager2> manager;
    hr = endpoint->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(manager.put()));
    // The pointer is tested as well as the code, since it is used right after.
    if (FAILED(hr) || !manager) return fail("Не удалось получить менеджер аудиосессий Windows: ", hr);
    ComPtr<IAudioSessionEnumerator> sessions;
    if (hr = manager->GetSessionEnumerator(sessions.put()); FAILED(hr))
      return fail("Не удалось получить список аудиосессий Windows: ", hr);
    int session_count = 0;
    if (hr = sessions->GetCount(&session_count); FAILED(hr))
      return fail("Не удалось получить количество аудиосессий Windows: ", hr);
    for (int i = 0; i < session_count; ++i) {
      ComPtr<IAudioSessionControl> session;
      if (hr = sessions->GetSession(i, session.put()); FAILED(hr))
        return fail("Не удалось получить аудиосессию Windows #" + std::to_string(i) + ": ", hr);
      ComPtr<IAudioSessionControl2> control2;
      // The process id is available only on the second version of the control interface.
      hr = session->QueryInterface(__uuidof(IAudioSessionControl2), reinterpret_cast<void**>(control2.put()));
      if (FAILED(hr) || !control2) return fail("Не удалось привести аудиосессию Windows к Control2: ", hr);
      DWORD session_pid = 0;
      // A success other than S_OK (a session of several processes) still names a process.
      if (hr = control2->GetProcessId(&session_pid); FAILED(hr)) return fail("Не удалось получить PID аудиосессии Windows: ", hr);
      // The session's interfaces are released as this round of the loop ends.
      if (session_pid != pid) continue;
      ComPtr<ISimpleAudioVolume> volume;
      hr = session->QueryInterface(__uuidof(ISimpleAudioVolume), reinterpret_cast<void**>(volume.put()));
      if (FAILED(hr) || !volume) return fail("Не удалось получить интерфейс громкости аудиосессии Windows: ", hr);
      // The volume interface holds a reference of its own, so it stays usable after the session,
      // manager and device are released here.
      return std::optional<ComPtr<ISimpleAudioVolume>>(std::move(volume));
    }
  }
  // A process without a session is a success with no value, not an error.
  return std::optional<ComPtr<ISimpleAudioVolume>>{};
}

std::expected<std::optional<std::uint8_t>, std::string> get_session_volume(IMMDeviceEnumerator* devices, DWORD pid) {
  auto found = find_own_audio_session(devices, pid);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::uint8_t>{};
  float level = 0;
  // The first star opens the expected and the second the optional; both were checked above.
  if (HRESULT hr = (**found)->GetMasterVolume(&level); FAILED(hr))
    return std::unexpected("Не удалось прочитать громкость Corvane из Windows mixer: " + hresult_text(hr));
  return std::optional<std::uint8_t>(mixer_percent(level));
}

std::expected<std::optional<std::uint8_t>, std::string> set_session_volume(IMMDeviceEnumerator* devices, DWORD pid,
                                                                           std::uint8_t percent) {
  auto found = find_own_audio_session(devices, pid);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::uint8_t>{};
  // The answer and the level are capped separately: 150 answers 100 and sets min(1.5, 1.0) = 1.0,
  // while 37 answers 37 and sets 0.37.
  std::uint8_t applied = percent > 100 ? 100 : percent;
  float level = std::min(static_cast<float>(percent) / 100.0f, 1.0f);
  if (HRESULT hr = (**found)->SetMasterVolume(level, nullptr); FAILED(hr))
    return std::unexpected("Не удалось записать громкость Corvane в Windows mixer: " + hresult_text(hr));
  return std::optional<std::uint8_t>(applied);
}

namespace {

// The endpoint's friendly name; none when it cannot be read.
std::optional<std::string> friendly_name(IMMDevice* device) {
  ComPtr<IPropertyStore> props;
  if (FAILED(device->OpenPropertyStore(STGM_READ, props.put())) || !props) return std::nullopt;
  PROPVARIANT v;
  // Must come before GetValue, so that the clear below has a valid value to work on even when
  // reading fails.
  PropVariantInit(&v);
  std::optional<std::string> name;
  // The type is checked before the union member is read; another type or a null string leaves the
  // name empty.
  if (SUCCEEDED(props->GetValue(kFriendlyNameKey, &v)) && v.vt == VT_LPWSTR && v.pwszVal)
    name = platform::win::utf8(v.pwszVal);
  // Frees the string that GetValue handed over, which is why the name was copied out first.
  PropVariantClear(&v);
  return name;
}

// Any failure reads as "no default", so a system without a default device still gets its list.
std::optional<std::string> default_name(IMMDeviceEnumerator* devices, EDataFlow flow) {
  ComPtr<IMMDevice> d;
  if (FAILED(devices->GetDefaultAudioEndpoint(flow, eConsole, d.put())) || !d) return std::nullopt;
  return friendly_name(d.get());
}

// The active endpoints of one direction, in the system's order.
std::expected<std::vector<LibraryDevice>, std::string> active_devices(IMMDeviceEnumerator* devices, EDataFlow flow) {
  ComPtr<IMMDeviceCollection> all;
  // Asks for both directions and filters below by the direction each endpoint reports.
  HRESULT hr = devices->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, all.put());
  if (FAILED(hr)) return std::unexpected(hresult_text(hr));
  UINT count = 0;
  if (hr = all->GetCount(&count); FAILED(hr)) return std::unexpected(hresult_text(hr));
  std::vector<LibraryDevice> out;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> d;
    if (hr = all->Item(i, d.put()); FAILED(hr)) return std::unexpected(hresult_text(hr));
    ComPtr<IMMEndpoint> endpoint;
    // Starts at a value that matches neither direction asked for, so an endpoint that leaves it
    // untouched is skipped.
    EDataFlow its = eAll;
    // An endpoint whose direction cannot be read is passed over, whereas a failing Item ends the
    // whole list.
    if (FAILED(d->QueryInterface(__uuidof(IMMEndpoint), reinterpret_cast<void**>(endpoint.put()))) || !endpoint ||
        FAILED(endpoint->GetDataFlow(&its)) || its != flow)
      continue;
    // A device without a readable name stays in the list with no name, and is given a placeholder
    // label later.
    out.push_back({friendly_name(d.get())});
  }
  return out;
}

}  // namespace

// The lists succeed or fail together: an error in either direction returns no list at all. Outputs
// come first, so their error is the one reported when both would fail.
std::expected<AudioDeviceList, std::string> list_devices(IMMDeviceEnumerator* devices) {
  auto out_default = default_name(devices, eRender);
  auto in_default = default_name(devices, eCapture);
  auto outputs = active_devices(devices, eRender);
  if (!outputs) return std::unexpected("Не удалось получить список устройств вывода: " + outputs.error());
  AudioDeviceList list;
  list.outputs = list_audio_devices_of_kind(kOutputKind, *outputs, out_default);
  auto inputs = active_devices(devices, eCapture);
  if (!inputs) return std::unexpected("Не удалось получить список устройств ввода: " + inputs.error());
  list.inputs = list_audio_devices_of_kind(kInputKind, *inputs, in_default);
  return list;
}

}  // namespace corvane::native_audio::win

namespace corvane::native_audio {

namespace {

// Runs `f` with the system's enumerator, which is valid only during the call. The result type is
// that of `f`, so setup errors return in the same form. A null prefix leaves their text as it is.
template <class F>
auto with_system_devices(const char* no_list_prefix, F f) -> decltype(f(nullptr)) {
  // Declared before the enumerator and so destroyed after it: the interface has to be released
  // before COM is uninitialised.
  win::ComScope com;
  if (com.error()) return std::unexpected(no_list_prefix ? no_list_prefix + *com.error() : *com.error());
  auto devices = win::system_device_enumerator();
  if (!devices) return std::unexpected(no_list_prefix ? no_list_prefix + devices.error() : devices.error());
  return f(devices->get());
}

}  // namespace

std::expected<std::optional<std::uint8_t>, std::string> get_native_audio_session_volume() {
  return with_system_devices(nullptr, [](IMMDeviceEnumerator* d) { return win::get_session_volume(d, ::GetCurrentProcessId()); });
}

std::expected<std::optional<std::uint8_t>, std::string> set_native_audio_session_volume(std::uint8_t percent) {
  return with_system_devices(nullptr, [percent](IMMDeviceEnumerator* d) {
    return win::set_session_volume(d, ::GetCurrentProcessId(), percent);
  });
}

// An error and a missing session both read as full volume; otherwise 25 percent gives 0.25.
double current_stream_volume_linear() {
  auto v = get_native_audio_session_volume();
  if (!v || !*v) return 1.0;
  return **v / 100.0;
}

std::expected<AudioDeviceList, std::string> list_native_audio_devices() {
  // The prefix goes only to failures of COM or the enumerator; errors from list_devices already
  // carry their own.
  return with_system_devices("Не удалось получить список устройств вывода: ",
                             [](IMMDeviceEnumerator* d) { return win::list_devices(d); });
}

}  // namespace corvane::native_audio
