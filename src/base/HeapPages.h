// How long-running processes of the system keep their heap.
#pragma once

// Call at start-up. Every burst of commands and every poll allocates and frees the same few
// megabytes (tallies, frames, the bytes to send). Left to itself the C library hands them back
// to the system after each burst and the next burst faults them in again, page by page: on a
// virtual machine that made a 4 096-slot poll cost ten times its work. The process keeps them.
void KeepHeapPages();
