#include "services/HeapPages.h"

#include <malloc.h>

void KeepHeapPages() {
  // Fixed thresholds (setting them turns off the library's own adjustment): free space at the
  // top of the heap goes back only past 64 MiB, and blocks up to 16 MiB come from the heap.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
}
