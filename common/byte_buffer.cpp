#include "common/byte_buffer.hpp"

#include <sys/mman.h>

namespace corvane::common {

std::vector<std::uint8_t> zeroed_bytes(std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (out.capacity() >= 2 * kLargePage) {
    // Only whole large pages inside the block; the advice changes no byte, and where the system
    // has no large pages it is refused and the buffer is the same.
    auto start = reinterpret_cast<std::uintptr_t>(out.data());
    std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    std::uintptr_t to = (start + out.capacity()) & ~(kLargePage - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  out.resize(size);
  return out;
}

}  // namespace corvane::common
