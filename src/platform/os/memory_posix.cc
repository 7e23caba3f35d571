#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/os/memory.h"

// After the other headers, which define __GLIBC__ on glibc systems.
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pctl {

void populate_for_writing(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the range: the pages at its ends may hold other data.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) {
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)size;
#endif
}

void return_free_memory_to_system() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace pctl
