// The C library's memory allocator, tuned for a program of many small threads.
#pragma once

namespace tarvolin {

// Lets every thread allocate from one shared arena. By default each thread that allocates
// gets an arena of its own (64 MB reserved, some hundred kB resident, kept after use): with
// a worker and a timer per line, the converter and the port scan that is most of the
// program's heap. The program's threads allocate little and seldom, so sharing costs
// nothing measurable. Call first thing in main, before any thread starts.
void UseOneMallocArena();

// Gives the pages of freed memory back to the system (a call's voice buffers, a conversion's
// tables): the allocator keeps them otherwise, and a program that runs for years would stay
// at the high-water mark of its busiest moment.
void ReturnFreeMemory();

}  // namespace tarvolin
