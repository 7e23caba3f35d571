#pragma once

#include <cstddef>

namespace pctl {

/// Maps the pages of |data|..|data|+|size| at once, ready to be written, where the system can:
/// one call in place of a page fault for every 4 KiB written, which on virtual machines can cost
/// ten microseconds each. Pages already mapped stay as they are; nothing happens where the
/// system does not support it.
void populate_for_writing(char* data, std::size_t size);

/// Hands the free pages inside the heap back to the system, after a phase that used and freed
/// much memory: the allocator otherwise keeps them, and they count towards the peak.
void return_free_memory_to_system();

}  // namespace pctl
