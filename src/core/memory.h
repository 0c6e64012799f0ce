// What the service asks of the memory allocator, one implementation per
// platform (memory_linux.cc, memory_windows.cc).
//
// A desktop helper should go back to about its resting size after a burst of
// requests. glibc gives each thread that allocates while another holds an
// arena an arena of its own (up to eight per processor) and keeps the freed
// memory of every arena mapped; the bursts that start many threads (the
// worker pool, the system collectors) leave tens of megabytes behind that
// way. The service bounds the arenas at start-up and gives free memory back
// when the worker pool shrinks (http/internal/worker_pool.h).
//
// Thread-safe.
#pragma once

namespace wf::core {

// Settings made once at start-up, before the service starts its threads.
// glibc: at most kMaxArenas arenas, unless MALLOC_ARENA_MAX is set.
// Windows: nothing (one process heap).
inline constexpr int kMaxArenas = 2;
void ConfigureAllocator();

// Hands the allocator's free memory back to the system. glibc:
// malloc_trim(0), which also releases free pages inside every arena, not
// only at their ends; it takes each arena's lock in turn, so it is called
// on a thread that waits for nothing (a worker leaving the pool), never on
// an I/O thread. Windows: the CRT heap's free blocks.
void ReleaseFreeMemory();

}  // namespace wf::core
