/*
 * Both sizes are guarded by a division, because a product that has already wrapped looks like any
 * other number.
 */
#include "host_memory.hpp"

#include <cinttypes>
#include <limits>

#include "errors.hpp"

uint32_t CheckedCount32(uint64_t factor1, uint64_t factor2, const char* what) {
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  // A zero factor1 skips the division; 65536 x 65536 is refused because 65536 exceeds 4294967295 /
  // 65536 = 65535.
  if (factor1 != 0 && factor2 > kLimit / factor1)
    FailWith("Error: size too large: %s = %" PRIu64 " x %" PRIu64 " does not fit in 32 bits", what,
             factor1, factor2);
  return static_cast<uint32_t>(factor1 * factor2);
}

void* AllocateHostBytes(uint64_t count, uint64_t elementSize, const char* what) {
  uint64_t bytes = count * elementSize;
  void* memory = (count <= SIZE_MAX / elementSize) ? malloc(bytes == 0 ? 1 : bytes) : nullptr;
  if (memory == nullptr)
    FailWith("Error: cannot allocate %" PRIu64 " bytes of host memory for %s", bytes, what);
  return memory;
}
