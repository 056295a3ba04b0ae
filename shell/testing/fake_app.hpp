/*
 * The fakes keep their state in public fields: a test presets what the getters return and reads
 * back what the calls changed. FakeApp takes `mu` around `wins` and `emitted`, so code under test
 * may emit from several threads. A test that reads those fields directly while such threads run
 * must lock `mu` itself.
 */
#pragma once
// A recording stand-in for the shell, for unit tests of code that talks to the application.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace corvane::shell::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Only the flag changes here and in destroy(): the window stays in FakeApp's list and is still
  // found by label.
  void close() override { closed = true; }
  void destroy() override { destroyed = true; }
  void show() override { visible = true; }
  void set_focus() override { focused = true; }
  std::optional<bool> is_visible() const override { return visible; }
  std::optional<bool> is_minimized() const override { return minimized; }
  bool set_always_on_top(bool on) override {
    // A refused call leaves `on_top` as it was.
    if (refuse_on_top) return false;
    on_top = on;
    return true;
  }
  std::uint64_t native_handle() const override { return handle; }
  std::optional<Rect> outer_bounds() const override { return bounds; }
  std::optional<Rect> inner_bounds() const override { return bounds; }
  double scale_factor() const override { return 1.0; }

  std::string label_;
  std::optional<bool> visible = true;
  std::optional<bool> minimized = false;
  bool closed = false, destroyed = false, focused = false, on_top = false, refuse_on_top = false;
  std::uint64_t handle = 0;
  std::optional<Rect> bounds = Rect{0, 0, 1200, 800};
};

class FakeApp : public App {
 public:
  struct Emitted {
    std::string target;  // empty for every window
    std::string event;
    Answer payload;
  };

  void emit(std::string_view event, const Answer& payload) override {
    std::lock_guard lock(mu);
    emitted.push_back({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const Answer& payload) override {
    std::lock_guard lock(mu);
    emitted.push_back({std::string(label), std::string(event), payload});
  }
  WindowHandle window(std::string_view label) override {
    std::lock_guard lock(mu);
    // Labels are not checked for duplicates; the window added first wins.
    for (auto& w : wins)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<WindowHandle> windows() override {
    std::lock_guard lock(mu);
    return {wins.begin(), wins.end()};
  }
  AppPaths paths() const override { return app_paths; }
  void exit(int code) override { exit_code = code; }

  // Returns the concrete type, so the test can reach the fields of the same object that window()
  // hands out.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mu);
    wins.push_back(w);
    return w;
  }

  std::mutex mu;
  std::vector<std::shared_ptr<FakeWindow>> wins;
  std::vector<Emitted> emitted;
  AppPaths app_paths;
  // Empty until exit() is called, which tells exit(0) from no exit at all.
  std::optional<int> exit_code;
};

}  // namespace corvane::shell::testing
