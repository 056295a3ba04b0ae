// Docking, inspecting, detaching and closing a bridge window over the platform layer's top-level
// windows (no Qt: the Windows build has it too).
#include <set>

#include <fmt/format.h>

#include "external_bridge/bridge.hpp"

namespace corvane::external_bridge {

using platform::Stacking;
using platform::WindowBounds;

namespace {

// Presence decides, not the value: a process id of 0 is written as 0, and just an empty optional
// becomes null.
Answer or_null(const std::optional<std::uint32_t>& v) { return v ? Answer(*v) : Answer(nullptr); }

// The notes of a search, joined with one space.
struct Notes {
  std::string text;
  // The space goes in front of every sentence but the first, so the text never ends in one. Two
  // adds of "A." and "B." give "A. B.".
  void add(std::string_view s) {
    if (!text.empty()) text += ' ';
    text += s;
  }
};

// Signed overflow is undefined in C++, while unsigned addition wraps modulo 2^32, so the sum is
// made unsigned and cast back. 2147483647 + 1 gives -2147483648 instead of undefined behaviour.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Lower limit for a width or height handed to place(). Computed sizes can come out tiny or
// negative: -4 becomes 32, 640 stays 640.
int at_least_32(int v) { return v < 32 ? 32 : v; }

// The refusal of a positioning request, with the same keys in the same order as the success
// answer, so that a reader of the answer needs no second shape. The process id is the one from the
// query, since no window was settled on. The browser name must come in already trimmed and
// lowered.
Answer position_not_found(const PositionQuery& q, const std::string& browser, std::string note) {
  Answer a = Answer::object();
  a["bridgeId"] = q.bridge_id;
  a["browserId"] = browser;
  a["processId"] = or_null(q.process_id);
  a["applied"] = false;
  a["topmost"] = nullptr;
  a["ownerAttached"] = nullptr;
  a["minimized"] = nullptr;
  a["selectionSource"] = nullptr;
  a["appliedMode"] = "window-not-found";
  a["hwnd"] = nullptr;
  a["bounds"] = nullptr;
  a["note"] = std::move(note);
  return a;
}

}  // namespace

// Searches in a fixed order (saved handle, starting process id, browser windows of the site), then
// strips the frame, places the window over the viewport and corrects its size from measurements.
// An error from a search goes out as unexpected, while a window that is not found or refuses to
// move is an ordinary answer with applied=false. The desktop is left untouched until one window
// has been chosen.
Found<Answer> position_external_bridge_window(platform::TopLevelWindows& desktop, const shell::Window* caller,
                                              const PositionQuery& q) {
  const std::string browser = trim_lower(q.browser_id);
  // 32 is refused and 33 passes, so further down both w and h are at least 33. The check comes
  // first to spare a search that could lead nowhere.
  if (q.viewport_width <= 32 || q.viewport_height <= 32)
    return position_not_found(q, browser, "Целевая зона слишком маленькая для позиционирования окна.");
  // The viewport is given relative to the caller's inner area, so without that area there is no
  // screen position to aim at.
  std::optional<shell::Rect> inner = caller ? caller->inner_bounds() : std::nullopt;
  if (!inner) {
    return position_not_found(q, browser,
                              std::string("Не удалось получить позицию окна Corvane: ") +
                                  (caller ? "окно не сообщило своё положение" : "вызывающее окно неизвестно"));
  }
  // From here on x and y are screen coordinates: a viewport at 10,20 in a window whose inner area
  // starts at 100,200 gives 110,220.
  const int x = wrap_add(q.viewport_left, inner->x), y = wrap_add(q.viewport_top, inner->y);
  const int w = q.viewport_width, h = q.viewport_height;

  std::string notes;
  std::optional<EnumeratedWindow> found;
  std::string source;
  // Text that does not parse as a handle leaves this empty, which counts as no handle given and so
  // keeps the browser fallback open. A handle that parses but finds no window closes it.
  auto saved = parse_hwnd_text(q.preferred_hwnd);
  if (saved) {
    // Three outcomes: an error, an empty optional for no such window, or the window. The outer
    // result has to be tested before the inner one.
    auto r = find_window_by_hwnd(desktop, browser, *saved);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      found = **r;
      source = "saved-hwnd";
    } else {
      notes += "Сохранённый HWND моста не найден. Проверяем стартовый process id. ";
    }
  }
  // Reached with no handle or a stale one. The process id lookup takes no browser name, so it
  // relies on the id alone.
  if (!found && q.process_id) {
    auto r = find_window_by_process_id(desktop, *q.process_id);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      found = **r;
      source = "process-id";
    } else {
      notes += "По стартовому process id окно не найдено. ";
    }
  }
  if (!found) {
    // The bridge had a known window that is now gone. Picking some other browser window in its
    // place could seize one the user works in, so the search ends here whatever
    // allow_browser_fallback says.
    if (saved) {
      notes += "Fallback по браузерным процессам отключён, чтобы мост не перехватил чужое окно. ";
    } else if (!q.allow_browser_fallback.value_or(true)) {
      notes += "Fallback по браузерным процессам отключён для marker-shell режима. ";
    } else {
      auto list = find_bridge_fallback_windows(desktop, browser, q.domain_hint, q.process_id);
      if (!list) return std::unexpected(list.error());
      // An empty list matches neither branch and runs on to the general refusal below.
      if (list->size() == 1) {
        found = list->front();
        source = "browser-fallback";
      } else if (list->size() >= 2) {
        // With several candidates, one is taken if it alone is topmost. Of three windows with one
        // topmost, that one wins; with none or two topmost the request is refused.
        auto top = filter_topmost_windows(*list);
        if (top.size() != 1) {
          return position_not_found(q, browser,
                                    notes + "Найдено " + std::to_string(list->size()) +
                                        " окон браузера. Safe-режим не двигает окно при неоднозначном выборе.");
        }
        found = top.front();
        source = "browser-fallback-topmost";
      }
    }
  }
  if (!found) {
    return position_not_found(q, browser,
                              notes + (browser == "system"
                                           ? "Окно системного браузера не найдено. Для system-режима fallback-поиск ограничен."
                                           : "Окно браузера не найдено. Сначала откройте мост, затем повторите позиционирование."));
  }

  // Everything below addresses the window by this one handle, while found keeps the state seen
  // during the search.
  const auto W = static_cast<std::uint64_t>(found->hwnd);
  // Read before restore() changes it, because the failure answer reports the state the window was
  // found in.
  const bool was_minimized = desktop.is_minimized(W);
  if (was_minimized) desktop.restore(W);

  // A native handle of 0 means not reported and becomes an empty optional, so it can't be matched
  // with a window in front.
  const std::optional<std::uint64_t> main = caller && caller->native_handle() ? std::optional(caller->native_handle()) : std::nullopt;
  // Read after the restore, so the stacking is chosen from the order of windows as it stands at
  // placement.
  const auto front = desktop.foreground();
  const bool always_on_top = q.always_on_top.value_or(false);
  const bool main_in_front = main && front && *front == *main;
  const bool bridge_in_front = front && *front == W;
  // Staying above needs both the wish and the caller in front. When a third program is in front,
  // both flags are false and Normal stacking takes the bridge out of the top layer, so it does not
  // cover that program.
  const bool keep_on_top = always_on_top && main_in_front;
  const bool raise_on_focus = always_on_top && bridge_in_front;
  const Stacking z = keep_on_top ? Stacking::KeepAbove : Stacking::Normal;

  // Kept for the note at the end, since the frame is gone by then.
  const bool had_frame = desktop.has_decorations(W);
  if (had_frame) {
    // The frame goes before the size is set, because the outer size depends on it. This first
    // placement's result is dropped: the same rectangle is asked for again right below, and that
    // result decides.
    desktop.set_decorations(W, false);
    (void)desktop.place(W, z, {x, y, w, h});
  }
  if (auto placed = desktop.place(W, z, {x, y, w, h}); !placed) {
    // A refused placement ends the work. The topmost flag is the one from the search, minimized is
    // the state before the restore, and bounds stay null because nothing was measured.
    Answer a = Answer::object();
    a["bridgeId"] = q.bridge_id;
    a["browserId"] = browser;
    a["processId"] = found->process_id;
    a["applied"] = false;
    a["topmost"] = found->topmost;
    a["ownerAttached"] = false;
    a["minimized"] = was_minimized;
    a["selectionSource"] = source;
    a["appliedMode"] = "hard-dock";
    a["hwnd"] = hwnd_text(found->hwnd);
    a["bounds"] = nullptr;
    a["note"] = "SetWindowPos не выполнился: " + placed.error();
    return a;
  }

  // Returns the real frame, or the rectangle just asked for when the platform gives none or one
  // without area. In the second case the comparison with the target finds no difference, so no
  // correction is made on a bad reading.
  auto measure_or = [&](WindowBounds fallback) {
    auto b = desktop.frame_bounds(W);
    return b && b->width > 0 && b->height > 0 ? *b : fallback;
  };
  WindowBounds m = measure_or({x, y, w, h});
  bool compensated = false, anchored = false, raise_unconfirmed = false;
  // The platform may add to the size it was asked for, so the difference is taken off the next
  // request: asked 640, measured 656, then 2 * 640 - 656 = 624, which should come out as 640. If
  // this placement is refused, the earlier one and its measurement stand.
  if (m.width != w || m.height != h) {
    const int cw = at_least_32(2 * w - m.width), ch = at_least_32(2 * h - m.height);
    if (desktop.place(W, z, {x, y, cw, ch})) {
      compensated = true;
      m = measure_or({x, y, cw, ch});
    }
  }
  // Two passes at the most, so a window that insists on its own size can't hold the call in a
  // loop. It ends sooner when the window refuses or fits.
  for (int pass = 0; pass < 2; ++pass) {
    const int dl = x - m.left, dt = y - m.top, dr = (x + w) - (m.left + m.width), db = (y + h) - (m.top + m.height);
    // A pixel of deviation on each edge is accepted. With a target of 110 to 750, a window
    // measured from 110 to 749 is left alone.
    if (std::abs(dl) <= 1 && std::abs(dt) <= 1 && std::abs(dr) <= 1 && std::abs(db) <= 1) break;
    const int rw = at_least_32(m.width + dr - dl), rh = at_least_32(m.height + db - dt);
    if (!desktop.place(W, z, {x, y, rw, rh})) break;
    anchored = true;
    m = measure_or({x, y, rw, rh});
  }
  // The raise is the last placement because the ones before it used Normal stacking. It passes the
  // measured rectangle, not the target, so as to change the layer and leave the window where it
  // settled.
  if (raise_on_focus) {
    if (desktop.place(W, Stacking::RaiseNormal, {m.left, m.top, at_least_32(m.width), at_least_32(m.height)})) {
      if (auto b = desktop.frame_bounds(W)) m = *b;
    } else {
      // Not a failure of the request: the window is docked already, so applied stays true and just
      // the note tells of it.
      raise_unconfirmed = true;
    }
  }
  const std::string mode = keep_on_top ? "topmost-dock" : raise_on_focus ? "focus-dock" : "hard-dock";

  // The sentences gathered during the search appear in refusals alone; a success describes the
  // source instead. A window found by process id and one picked as the single topmost share the
  // last text.
  std::string note = source == "saved-hwnd"         ? "Позиция окна моста обновлена (привязка по сохранённому HWND)."
                     : source == "browser-fallback" ? "Позиция окна моста обновлена (fallback по реальному браузерному процессу)."
                                                    : "Позиция окна моста обновлена (safe step 2).";
  if (keep_on_top) note += " Режим «поверх Corvane» активен через HWND_TOPMOST (фокус на Corvane).";
  else if (raise_on_focus) note += " Фокус на окне моста: окно поднято в верхний non-topmost слой (HWND_TOP).";
  else if (always_on_top) note += " Режим «поверх Corvane» временно снят: фокус не на Corvane и не на окне моста.";
  else note += " Режим «поверх Corvane» отключён. Окно работает в hard-dock fallback.";
  note += had_frame ? " Рамка и системные кнопки отключены (hard-dock)." : " Режим hard-dock (без рамки и системных кнопок) уже активен.";
  if (compensated) note += " Применена компенсация рамки окна.";
  if (anchored) note += " Применена 4-точечная привязка углов к якорям.";
  if (raise_unconfirmed) note += " Подъём non-topmost слоя не подтвердился, оставлен безопасный hard-dock.";

  Answer a = Answer::object();
  a["bridgeId"] = q.bridge_id;
  a["browserId"] = browser;
  a["processId"] = found->process_id;
  a["applied"] = true;
  // Topmost and minimized are asked anew, since the restore and the placements have changed what
  // the search saw.
  a["topmost"] = desktop.is_topmost(W);
  a["ownerAttached"] = false;
  a["minimized"] = desktop.is_minimized(W);
  a["selectionSource"] = source;
  a["appliedMode"] = mode;
  a["hwnd"] = hwnd_text(found->hwnd);
  Answer b = Answer::object();
  b["left"] = m.left;
  b["top"] = m.top;
  b["width"] = m.width;
  b["height"] = m.height;
  a["bounds"] = std::move(b);
  a["note"] = std::move(note);
  return a;
}

// Uses the search order of the positioning call but changes nothing on the desktop, so it can be
// repeated freely. Every step adds its sentence to the note, on success too, so the answer tells
// how the window was reached.
Found<Answer> inspect_external_bridge_window(platform::TopLevelWindows& desktop, const shell::Window* caller,
                                             const WindowQuery& q) {
  const std::string browser = trim_lower(q.browser_id);
  auto saved = parse_hwnd_text(q.preferred_hwnd);
  const std::uint64_t main = caller ? caller->native_handle() : 0;  // 0: not reported
  const bool allow_fallback = q.allow_browser_fallback.value_or(true);

  Notes notes;
  std::optional<EnumeratedWindow> found;
  std::string source;
  // Number of windows the deciding step had to choose from. It is 1 for a hit by handle or process
  // id, and stays at n when n browser windows left the choice open, so found=false can come with a
  // count of 3.
  std::uint64_t count = 0;
  if (saved) {
    auto r = find_window_by_hwnd(desktop, browser, *saved);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      found = **r;
      source = "saved-hwnd";
      count = 1;
      notes.add("Окно найдено по сохранённому HWND " + hwnd_text(found->hwnd) + ".");
    } else {
      notes.add("Сохранённый HWND моста не найден. Проверяем стартовый process id.");
    }
  }
  if (!found) {
    if (q.process_id) {
      auto r = find_window_by_process_id(desktop, *q.process_id);
      if (!r) return std::unexpected(r.error());
      if (*r) {
        found = **r;
        source = "process-id";
        count = 1;
        notes.add("Окно найдено по стартовому process id.");
      } else {
        notes.add("По стартовому process id окно не найдено. Проверяем браузерные процессы.");
      }
    } else {
      notes.add("Стартовый process id отсутствует. Проверяем браузерные процессы.");
    }
  }
  if (!found) {
    if (saved) {
      // The stale handle alone closes the fallback. The marker-shell sentence is added as well
      // when that setting would have closed it too.
      notes.add("Fallback по браузерным процессам отключён, чтобы мост не перехватил чужое окно.");
      if (!allow_fallback) notes.add("Fallback по браузерным процессам отключён для marker-shell режима.");
    } else if (!allow_fallback) {
      notes.add("Fallback по браузерным процессам отключён для marker-shell режима.");
    } else {
      auto list = find_bridge_fallback_windows(desktop, browser, q.domain_hint, q.process_id);
      if (!list) return std::unexpected(list.error());
      const auto n = list->size();
      if (n != 0) count = n;
      if (n == 1) {
        found = list->front();
        source = "browser-fallback";
        notes.add("Найдено ровно одно окно браузера: используем его для dock.");
      } else if (n >= 2) {
        // Same tie-break as in positioning, but an open choice does not return here: found stays
        // empty and the shared answer below is used.
        auto top = filter_topmost_windows(*list);
        if (top.size() == 1) {
          found = top.front();
          source = "browser-fallback-topmost";
          notes.add("Найдено " + std::to_string(n) + " окон браузера. Выбрано единственное окно с флагом «поверх окон».");
        } else {
          notes.add("Найдено " + std::to_string(n) + " окон браузера. Однозначно выбрать окно нельзя.");
        }
      }
    }
  }

  Answer a = Answer::object();
  a["bridgeId"] = q.bridge_id;
  a["browserId"] = browser;
  if (!found) {
    if (browser == "system") notes.add("Для системного браузера fallback-поиск окна по исполняемому файлу недоступен.");
    a["processId"] = or_null(q.process_id);
    a["found"] = false;
    a["topmost"] = nullptr;
    a["ownerAttached"] = nullptr;
    a["minimized"] = nullptr;
    a["visible"] = false;
    a["candidateCount"] = count;
    a["selectionSource"] = nullptr;
    a["appliedMode"] = "window-not-found";
    a["hwnd"] = nullptr;
    a["title"] = nullptr;
    a["className"] = nullptr;
    a["bounds"] = nullptr;
    a["note"] = notes.text;
    return a;
  }
  const auto W = static_cast<std::uint64_t>(found->hwnd);
  // Three states: empty when the caller's handle is unknown, otherwise whether the window's owner
  // is the caller. The difference reaches the answer as null against false.
  std::optional<bool> attached;
  // A window without an owner compares as 0, which can't equal main here because main is not 0.
  if (main != 0) attached = desktop.owner(W).value_or(0) == main;
  a["processId"] = found->process_id;
  a["found"] = true;
  a["topmost"] = found->topmost;
  a["ownerAttached"] = attached ? Answer(*attached) : Answer(nullptr);
  a["minimized"] = desktop.is_minimized(W);
  a["visible"] = found->visible;
  a["candidateCount"] = count;
  a["selectionSource"] = source;
  // Unknown ownership counts as not attached for the mode, even though ownerAttached itself is
  // null.
  a["appliedMode"] = attached.value_or(false) ? "owner-attached" : "hard-dock";
  a["hwnd"] = hwnd_text(found->hwnd);
  a["title"] = found->title;
  a["className"] = found->class_name;
  // Title, class, visibility and bounds come from the search result, while minimized and the owner
  // are read at this point.
  a["bounds"] = bounds_json(*found);
  a["note"] = notes.text;
  return a;
}

// Gives a docked window its frame and normal layer back. The search is stricter than in the other
// calls: the browser fallback must be asked for, as an absent setting means false.
Found<Answer> set_external_bridge_detached(platform::TopLevelWindows& desktop, const WindowQuery& q) {
  const std::string browser = trim_lower(q.browser_id);
  auto saved = parse_hwnd_text(q.preferred_hwnd);
  const bool allow_fallback = q.allow_browser_fallback.value_or(false);
  std::string note;
  std::optional<EnumeratedWindow> found;

  // Captures by reference, so found and note are read when it is called. Calls before the search
  // ends therefore report the query's process id and a null handle, later ones those of the
  // window.
  auto answer = [&](bool applied, std::string text) {
    Answer a = Answer::object();
    a["bridgeId"] = q.bridge_id;
    a["browserId"] = browser;
    a["processId"] = found ? Answer(found->process_id) : or_null(q.process_id);
    a["applied"] = applied;
    a["hwnd"] = found ? Answer(hwnd_text(found->hwnd)) : Answer(nullptr);
    a["note"] = note + text;
    return a;
  };

  // Set just when no handle was given, the process id led nowhere or was absent, and the query
  // allows the fallback.
  bool try_fallback = false;
  if (saved) {
    auto r = find_window_by_hwnd(desktop, browser, *saved);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      found = **r;
      note += "Окно найдено по сохранённому HWND. ";
    } else {
      note += "Сохранённый HWND не найден. ";
    }
  }
  if (!found) {
    if (q.process_id) {
      auto r = find_window_by_process_id(desktop, *q.process_id);
      if (!r) return std::unexpected(r.error());
      if (*r) {
        found = **r;
        note += "Окно найдено по process id. ";
      } else if (!saved) {
        note += "По process id окно не найдено. ";
        try_fallback = allow_fallback;
      }
    } else {
      try_fallback = !saved && allow_fallback;
    }
  }
  if (!found && try_fallback) {
    auto list = find_bridge_fallback_windows(desktop, browser, q.domain_hint, q.process_id);
    if (!list) return std::unexpected(list.error());
    if (list->size() == 1) {
      found = list->front();
      note += "Окно найдено через browser fallback. ";
    } else if (list->size() >= 2) {
      // No tie-break by the topmost flag here: two or more windows stop the request with nothing
      // changed.
      return answer(false, "Найдено " + std::to_string(list->size()) +
                               " окон браузера, ручной unlock остановлен из-за неоднозначности.");
    }
  }
  if (!found) return answer(false, "Окно моста для отклеивания не найдено.");

  const auto W = static_cast<std::uint64_t>(found->hwnd);
  // Asked first so that a window which already has its frame is not restyled.
  if (!desktop.has_decorations(W)) desktop.set_decorations(W, true);
  // The window stays where the search saw it, with each side raised to 32 if smaller: 20x10
  // becomes 32x32. Normal stacking is what takes it out of the top layer.
  auto placed = desktop.place(W, Stacking::Normal,
                              {found->left, found->top, at_least_32(found->width), at_least_32(found->height)});
  if (!placed) return answer(false, "Не удалось применить detached-стиль: " + placed.error());
  return answer(true, "Окно переведено в detached-режим: рамка и ручной resize включены, topmost снят.");
}

// Picks targets by strategy, asks each to close, waits, and asks the remaining ones once more.
// Windows of own_pid are left out on every path. Windows are asked rather than killed, so one may
// stay open and is then counted in the note.
Found<Answer> close_external_bridge(platform::TopLevelWindows& desktop, const CloseQuery& q, std::uint32_t own_pid) {
  // Anything but domain_windows, misspelt names included, ends up as captured_hwnd, the strategy
  // that does not pick windows by site.
  const std::string strategy =
      q.close_strategy && trim_lower(*q.close_strategy) == "domain_windows" ? "domain_windows" : "captured_hwnd";
  const std::string browser = q.browser_id ? trim_lower(*q.browser_id) : "system";

  // A set, so a window is asked once per round and the count of closed windows has no duplicates.
  std::set<Hwnd> targets;
  if (strategy == "captured_hwnd") {
    // Only a window confirmed to be the bridge's browser's, and never one of ours.
    if (auto h = parse_hwnd_text(q.captured_hwnd)) {
      auto r = find_window_by_hwnd(desktop, browser, *h);
      if (!r) return std::unexpected(r.error());
      // A handle that parses but fails this check ends the search: the process id is used just
      // when there is no usable handle.
      if (*r && (*r)->process_id != own_pid) targets.insert((*r)->hwnd);
    } else if (q.process_id && *q.process_id != own_pid) {
      auto r = find_window_by_process_id(desktop, *q.process_id);
      if (!r) return std::unexpected(r.error());
      if (*r) targets.insert((*r)->hwnd);
    }
  } else if (browser != "system") {
    // Only the windows of the bridge's site; the member's other browser windows stay.
    auto list = find_browser_process_windows(desktop, browser);
    if (!list) return std::unexpected(list.error());
    for (const auto& w : *list)
      if (w.process_id != own_pid && matches_domain_hint(w, q.domain_hint)) targets.insert(w.hwnd);
  }

  Answer a = Answer::object();
  a["bridgeId"] = q.bridge_id;
  a["strategy"] = strategy;
  if (targets.empty()) {
    a["closedCount"] = std::uint64_t{0};
    a["note"] = "Кандидаты для закрытия не найдены.";
    return a;
  }
  // Counts accepted requests of the first round. The second round is not added, so the number in
  // the note is one of windows, not of messages.
  std::uint64_t sent = 0;
  for (auto h : targets)
    if (desktop.request_close(static_cast<std::uint64_t>(h))) ++sent;
  using std::chrono::milliseconds;
  // Returns the targets still open, which is what the second request and the final count work on.
  auto open = wait_for_windows_closed(desktop, targets, milliseconds(1400), milliseconds(60));
  if (!open.empty()) {
    for (auto h : open) (void)desktop.request_close(static_cast<std::uint64_t>(h));
    open = wait_for_windows_closed(desktop, open, milliseconds(1200), milliseconds(60));
  }
  // Counted from the windows that are gone, not from the requests sent: one request to a window
  // that ignores it gives 1 sent, 0 closed, 1 open.
  const std::uint64_t closed = targets.size() - open.size();
  a["closedCount"] = closed;
  a["note"] = open.empty() ? fmt::format("Отправлено WM_CLOSE: {}, подтверждённо закрыто: {}.", sent, closed)
                           : fmt::format("Отправлено WM_CLOSE: {}, подтверждённо закрыто: {}, ещё открыто: {}.", sent,
                                         closed, open.size());
  return a;
}

}  // namespace corvane::external_bridge
