#pragma once
// Buffers for whole files and byte answers of up to hundreds of MiB.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::common {

// `size` zero bytes. Fresh memory costs a page fault per 4 KiB page before the first byte lands
// in it (on a virtual machine about 10 µs each: 54 ms for 20 MiB); a buffer of 4 MiB or more is
// asked for in large pages where the system offers them, ten faults for 20 MiB.
std::vector<std::uint8_t> zeroed_bytes(std::size_t size);

}  // namespace corvane::common
