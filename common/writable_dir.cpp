/*
 * Decides whether a folder is usable by creating it if needed and really writing a small probe
 * file there, which is removed again whatever the outcome.
 */
#include "common/writable_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace corvane::common {

bool ensure_writable_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return false;

  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto probe = dir / (".cv_sound_write_probe_" + std::to_string(::getpid()) + "_" + std::to_string(nanos));
  // O_EXCL refuses an existing file, so nothing already there is overwritten.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, "cv", 2);
  } while (written < 0 && errno == EINTR);
  bool ok = written == 2;
  // A write error may surface only at close.
  if (::close(fd) != 0) ok = false;
  std::filesystem::remove(probe, ec);
  return ok;
}

}  // namespace corvane::common
