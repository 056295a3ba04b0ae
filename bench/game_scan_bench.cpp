// A folder scan of 200,000 files against find(1) over the same tree in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "game_library/scan.hpp"

namespace fs = std::filesystem;
using corvane::game_library::ScanJobs;

namespace {

// Library folders follow from d / 20 below, so 400 game directories spread over Library0 to
// Library19, twenty in each.
constexpr int kDirs = 400;
constexpr int kFilesPerDir = 500;  // 200,000 files; every 100th is an executable (2,000 candidates)

// Built once for the whole run and removed at exit.
const fs::path& tree() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("cv_scan_bench_" + std::to_string(::getpid()));
    for (int d = 0; d < kDirs; ++d) {
      fs::path dir = r / ("Library" + std::to_string(d / 20)) / ("Game" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        // The files stay empty, since only their names and places in the tree matter here. In each
        // directory f = 0, 100, 200, 300 and 400 give Game0.exe to Game400.exe; the other 495 are
        // .pak files.
        std::string name = (f % 100 == 0) ? "Game" + std::to_string(f) + ".exe" : "asset" + std::to_string(f) + ".pak";
        int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
    // std::atexit takes a plain function pointer, so the lambda can't capture r and builds the
    // same path from the process id again.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("cv_scan_bench_" + std::to_string(::getpid()))); });
    return r;
  }();
  return root;
}

void BM_GameLibraryScan(benchmark::State& state) {
  // Calling tree() before the loop keeps the building of the files out of the measured time.
  const std::string root = tree().string();
  ScanJobs jobs;
  std::uint64_t files = 0;
  for (auto _ : state) {
    auto start = jobs.start({root});
    if (!start) {
      state.SkipWithError(start.error().c_str());
      return;
    }
    // Any state other than "running" ends the wait. The 2 ms sleep bounds how finely a scan's end
    // is seen, so it adds up to about that much to an iteration.
    while (true) {
      auto s = jobs.status(start->scan_id);
      if (s->state != "running") {
        files = s->scanned_files;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a poll as the page makes, only faster
    }
  }
  state.counters["files"] = static_cast<double>(files);
  // The count belongs to one iteration; this counter kind multiplies it by the iterations before
  // dividing by the time.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Find(benchmark::State& state) {
  const std::string cmd = "find '" + tree().string() + "' -type f > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("find failed");
      return;
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(kDirs) * kFilesPerDir, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Wall time is used because this thread mostly sleeps between polls, and in BM_Find it waits for a
// child process; its own CPU time would show little of either.
BENCHMARK(BM_GameLibraryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
