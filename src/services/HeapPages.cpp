#include "services/HeapPages.h"

#include <malloc.h>

void KeepHeapPages() {
  // Fixed thresholds (setting them turns off the library's own adjustment): blocks up to 1 MiB
  // (a poll's answer is a few hundred KiB) come from the heap, and free space at its top goes
  // back past 16 MiB. Larger blocks (a slow client's queue) are mapped, and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}
