#include "base/HeapPages.h"

#include <malloc.h>

void KeepHeapPages() {
  // Fixed thresholds (setting them turns off the library's own adjustment): blocks up to
  // 256 KiB (a full poll's answer, its frames each at most 64 KiB) come from the heap, and free
  // space at its top goes back past 16 MiB. Larger blocks (a slow client's queue) are mapped,
  // and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}
