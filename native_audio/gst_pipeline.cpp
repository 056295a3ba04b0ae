/*
 * Builds GStreamer pipelines from text and drives them by blocking on their message bus. parse
 * runs init first, so a caller gets a Pipeline from it only once the library is up, and the
 * Pipeline then holds the element until reset. reach changes the state and waits for the outcome;
 * play_to_end calls it and then waits for the end of the stream. Both turn bus errors into the
 * returned text, and both take messages off the same bus, so two calls at once on one pipeline
 * would take each other's messages.
 */
#include "native_audio/gst_pipeline.hpp"

#include <mutex>

namespace corvane::native_audio::gst {
namespace {

// Parsing hands over both the error and the debug string, so both are freed here; the debug text
// is dropped.
std::string error_text(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  std::string text = err && err->message ? err->message : "unknown GStreamer error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

}  // namespace

std::expected<void, std::string> init() {
  static std::once_flag once;
  static std::string failure;
  // The outcome of the single attempt is kept in failure, so later calls repeat the same error
  // without trying again.
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      failure = err && err->message ? err->message : "GStreamer could not be initialised";
      if (err) g_error_free(err);
    }
  });
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

std::expected<Pipeline, std::string> parse(const char* description) {
  if (auto r = init(); !r) return std::unexpected(r.error());
  GError* err = nullptr;
  GstElement* p = gst_parse_launch_full(description, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (err) {
    std::string text = err->message ? err->message : "pipeline could not be built";
    g_error_free(err);
    if (p) gst_object_unref(p);
    return std::unexpected(text);
  }
  if (!p) return std::unexpected(std::string("pipeline could not be built"));
  return Pipeline(p);
}

void Pipeline::reset() {
  if (!p_) return;
  // GStreamer requires an element to be in the NULL state before its last reference goes.
  gst_element_set_state(p_, GST_STATE_NULL);
  gst_object_unref(p_);
  p_ = nullptr;
}

GstElement* Pipeline::child(const char* name) const {
  if (!p_ || !GST_IS_BIN(p_)) return nullptr;
  GstElement* e = gst_bin_get_by_name(GST_BIN(p_), name);
  if (e) gst_object_unref(e);  // the pipeline keeps it alive
  return e;
}

std::optional<std::string> Pipeline::pending_error() const {
  GstBus* bus = gst_element_get_bus(p_);
  GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (!msg) return std::nullopt;
  std::string text = error_text(msg);
  gst_message_unref(msg);
  return text;
}

std::expected<void, std::string> Pipeline::reach(GstState state, std::chrono::milliseconds timeout) {
  auto change = gst_element_set_state(p_, state);
  if (change == GST_STATE_CHANGE_ASYNC) {
    GstBus* bus = gst_element_get_bus(p_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        gst_object_unref(bus);
        return std::unexpected(std::string("the stream did not start in time"));
      }
      GstMessage* msg = gst_bus_timed_pop_filtered(bus, left.count(),
                                                   static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
      // A null message means the wait ran out; the loop then turns to the deadline check, which
      // frees the bus and fails.
      if (!msg) continue;
      bool failed = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
      std::string text = failed ? error_text(msg) : std::string();
      gst_message_unref(msg);
      gst_object_unref(bus);
      if (failed) return std::unexpected(text);
      break;
    }
    // With a zero timeout this reads the result without waiting. It may still say ASYNC on the way
    // from PAUSED to PLAYING, which is not treated as a failure below.
    change = gst_element_get_state(p_, nullptr, nullptr, 0);
  }
  if (change == GST_STATE_CHANGE_FAILURE) {
    auto text = pending_error();
    return std::unexpected(text ? *text : std::string("state change failed"));
  }
  // An element can post an error although the state change itself succeeded.
  if (auto text = pending_error()) return std::unexpected(*text);
  return {};
}

std::expected<void, std::string> Pipeline::play_to_end(std::chrono::milliseconds timeout, const Watch& watch) {
  // Taken before reach, so start-up and playback share one budget: with 10 s and a start of 3 s, 7
  // s remain for the sound.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (auto r = reach(GST_STATE_PLAYING, timeout); !r) return r;
  GstBus* bus = gst_element_get_bus(p_);
  GstMessage* msg = nullptr;
  while (!msg) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Short waits let watch be asked between them: 1.2 s left is waited as 500, 500 and 200 ms.
    auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(500));
    msg = gst_bus_timed_pop_filtered(bus, step.count(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg && watch) {
      if (auto stop = watch()) {
        gst_object_unref(bus);
        return std::unexpected(*stop);
      }
    }
  }
  gst_object_unref(bus);
  if (!msg) return std::unexpected(std::string("playback did not end in time"));
  bool failed = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
  std::string text = failed ? error_text(msg) : std::string();
  gst_message_unref(msg);
  if (failed) return std::unexpected(text);
  return {};
}

std::optional<std::chrono::nanoseconds> Pipeline::duration() const {
  gint64 d = -1;
  if (!gst_element_query_duration(p_, GST_FORMAT_TIME, &d) || d < 0) return std::nullopt;
  return std::chrono::nanoseconds(d);
}

}  // namespace corvane::native_audio::gst
