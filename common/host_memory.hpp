#pragma once
// Checked sizes and host allocations for the programs' input arrays: a count
// that does not fit the 32-bit arithmetic of the programs, or an allocation
// that fails, ends the process with one line instead of running on a wrong size.
#include <cstdint>
#include <cstdlib>

// Returns factor1 * factor2 when it fits in 32 bits; otherwise ends the
// process with a message that names the product.
uint32_t CheckedCount32(uint64_t factor1, uint64_t factor2, const char* what);

// malloc of count elements of elementSize bytes (at least one byte, so that an
// empty array is still a valid pointer); ends the process when it fails.
void* AllocateHostBytes(uint64_t count, uint64_t elementSize, const char* what);

template <typename T>
T* AllocateHostArray(uint64_t count, const char* what) {
  // T may itself be a pointer (cl_platform_id): its size is the one meant.
  return static_cast<T*>(
      AllocateHostBytes(count, sizeof(T), what));  // NOLINT(bugprone-sizeof-expression)
}
