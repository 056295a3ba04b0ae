#pragma once
// Thin owner of a GStreamer pipeline and the waits this module needs on it.
#include <gst/gst.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace corvane::native_audio::gst {

// Initialises GStreamer once for the process; the error is GStreamer's text.
std::expected<void, std::string> init();

class Pipeline {
 public:
  Pipeline() = default;
  explicit Pipeline(GstElement* p) : p_(p) {}
  Pipeline(Pipeline&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Pipeline& operator=(Pipeline&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Pipeline() { reset(); }

  // Stops the pipeline and releases its device.
  void reset();
  GstElement* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The element of that name inside the pipeline (not owned), or null.
  GstElement* child(const char* name) const;

  // Moves to `state` and waits until it is reached, an error is posted or the time is up.
  std::expected<void, std::string> reach(GstState state, std::chrono::milliseconds timeout);
  // Answers an error text when playback must stop (its device is gone), asked twice a second.
  using Watch = std::function<std::optional<std::string>()>;
  // Plays until the end of the stream; an error on the bus, a failed watch, or no end within
  // `timeout`, fails.
  std::expected<void, std::string> play_to_end(std::chrono::milliseconds timeout, const Watch& watch = {});
  // The stream's duration once prerolled; none when the stream does not say.
  std::optional<std::chrono::nanoseconds> duration() const;

 private:
  std::optional<std::string> pending_error() const;
  GstElement* p_ = nullptr;
};

// Builds a pipeline from a fixed description (never from outside text).
std::expected<Pipeline, std::string> parse(const char* description);

}  // namespace corvane::native_audio::gst
