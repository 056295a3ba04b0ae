/*
 * Runs PulseAudio's asynchronous API as blocking calls. connect creates a private main loop and
 * context and pumps the loop until the context is ready. A query then starts an operation whose
 * callback fills a struct on the caller's stack, and wait_operation pumps the same loop through
 * run_until until the callback sets its done flag. Callbacks run inside that pumping, on the
 * calling thread, so the structs need no locks; one Client must not be used from two threads at
 * once.
 */
#include "native_audio/pulse.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <chrono>
#include <cstdlib>

namespace corvane::native_audio::pulse {
namespace {
constexpr int kConnectTimeoutMs = 5000;
constexpr int kOperationTimeoutMs = 5000;
}  // namespace

std::expected<Client, std::string> Client::connect() {
  // Every early return below is cleaned up by c's destructor, which copes with a loop that has no
  // context.
  Client c;
  c.loop_ = pa_mainloop_new();
  if (!c.loop_) return std::unexpected(std::string("PulseAudio main loop could not be created"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Corvane");
  c.ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(c.loop_), "Corvane", props);
  pa_proplist_free(props);
  if (!c.ctx_) return std::unexpected(std::string("PulseAudio context could not be created"));
  if (pa_context_connect(c.ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(c.last_error());
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool settled = c.run_until(
      [&] {
        state = pa_context_get_state(c.ctx_);
        // The second test ends the wait on FAILED or TERMINATED, so a refused connection is
        // reported at once instead of after the full timeout.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      kConnectTimeoutMs);
  if (!settled) return std::unexpected(std::string("PulseAudio server did not answer in time"));
  if (state != PA_CONTEXT_READY) return std::unexpected(c.last_error());
  return c;
}

Client::Client(Client&& o) noexcept : loop_(o.loop_), ctx_(o.ctx_) {
  // Cleared so that the destructor of the moved-from Client releases nothing.
  o.loop_ = nullptr;
  o.ctx_ = nullptr;
}

Client::~Client() {
  // The context uses the loop's API, so it has to go before the loop is freed.
  if (ctx_) {
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

std::string Client::last_error() const {
  int err = ctx_ ? pa_context_errno(ctx_) : PA_ERR_UNKNOWN;
  return std::string("PulseAudio: ") + pa_strerror(err);
}

bool Client::run_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The wait is given in microseconds. One turn sleeps at most 100000 (0.1 s), so with 3 s left
    // the condition and the deadline are looked at again after 0.1 s.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left.count(), 100000))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

// finished is a reference to the callback's done flag, read again on each turn; a copy would stay
// false. The wait also ends when the operation is cancelled or the context dies, which becomes an
// error if the flag is still unset.
std::expected<void, std::string> Client::wait_operation(pa_operation* op, const bool& finished) {
  if (!op) return std::unexpected(last_error());
  bool ok = run_until(
      [&] { return finished || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); },
      kOperationTimeoutMs);
  auto state = pa_operation_get_state(op);
  pa_operation_unref(op);
  if (!ok) return std::unexpected(std::string("PulseAudio server did not answer in time"));
  if (!finished && state != PA_OPERATION_DONE) return std::unexpected(last_error());
  return {};
}

std::expected<Defaults, std::string> Client::defaults() {
  struct Ctx {
    Defaults d;
    bool done = false;
  } c;
  auto* op = pa_context_get_server_info(
      ctx_,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* c = static_cast<Ctx*>(u);
        // The strings belong to the library and last only for the callback, so they are copied; a
        // missing or empty name leaves the default unset.
        if (i && i->default_sink_name && *i->default_sink_name) c->d.sink = i->default_sink_name;
        if (i && i->default_source_name && *i->default_source_name) c->d.source = i->default_source_name;
        c->done = true;
      },
      &c);
  auto r = wait_operation(op, c.done);
  if (!r) return std::unexpected(r.error());
  return c.d;
}

namespace {
struct ListCtx {
  std::vector<Device> devices;
  bool done = false;
  bool failed = false;
};

template <class Info>
void collect(const Info* i, int eol, ListCtx* c) {
  // eol is 0 for an entry, positive at the end of the list and negative on error; i may be read
  // only for 0. Both endings set done, so callers must check failed as well.
  if (eol < 0) c->failed = true;
  if (eol != 0) {
    c->done = true;
    return;
  }
  Device d;
  d.index = i->index;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  c->devices.push_back(std::move(d));
}
}  // namespace

std::expected<std::vector<Device>, std::string> Client::sinks() {
  ListCtx c;
  auto* op = pa_context_get_sink_info_list(
      ctx_, [](pa_context*, const pa_sink_info* i, int eol, void* u) { collect(i, eol, static_cast<ListCtx*>(u)); },
      &c);
  auto r = wait_operation(op, c.done);
  if (!r) return std::unexpected(r.error());
  if (c.failed) return std::unexpected(last_error());
  // Without std::move the vector would be copied, since a member of a local is not moved
  // implicitly.
  return std::move(c.devices);
}

std::expected<std::vector<Device>, std::string> Client::sources() {
  ListCtx c;
  auto* op = pa_context_get_source_info_list(
      ctx_,
      [](pa_context*, const pa_source_info* i, int eol, void* u) {
        // A monitor replays an output device; it is not a microphone the user could choose.
        if (eol == 0 && i->monitor_of_sink != PA_INVALID_INDEX) return;
        // The end marker has to reach collect, or done and failed would not be set.
        collect(i, eol, static_cast<ListCtx*>(u));
      },
      &c);
  auto r = wait_operation(op, c.done);
  if (!r) return std::unexpected(r.error());
  if (c.failed) return std::unexpected(last_error());
  return std::move(c.devices);
}

std::expected<std::vector<SinkInput>, std::string> Client::sink_inputs_of_process(std::uint32_t pid) {
  struct Ctx {
    std::uint32_t pid;
    std::vector<SinkInput> found;
    bool done = false;
    bool failed = false;
  } c{pid, {}};
  auto* op = pa_context_get_sink_input_info_list(
      ctx_,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
        auto* c = static_cast<Ctx*>(u);
        if (eol < 0) c->failed = true;
        if (eol != 0) {
          c->done = true;
          return;
        }
        const char* p = i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (!p) return;
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        // The whole text must be a number equal to pid: for 1234, "1234" matches while "1234x" and
        // an empty text do not.
        if (end == p || *end != '\0' || v != c->pid) return;
        c->found.push_back(SinkInput{i->index, i->sink, i->volume});
      },
      &c);
  auto r = wait_operation(op, c.done);
  if (!r) return std::unexpected(r.error());
  if (c.failed) return std::unexpected(last_error());
  return std::move(c.found);
}

std::expected<void, std::string> Client::set_sink_input_volume(std::uint32_t index, const pa_cvolume& volume) {
  struct Ctx {
    bool done = false;
    bool ok = false;
  } c;
  auto* op = pa_context_set_sink_input_volume(
      ctx_, index, &volume,
      [](pa_context*, int success, void* u) {
        auto* c = static_cast<Ctx*>(u);
        c->ok = success != 0;
        c->done = true;
      },
      &c);
  auto r = wait_operation(op, c.done);
  if (!r) return std::unexpected(r.error());
  // The server can answer and still refuse the change, so ok is checked apart from done.
  if (!c.ok) return std::unexpected(last_error());
  return {};
}

}  // namespace corvane::native_audio::pulse
