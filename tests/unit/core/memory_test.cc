// The allocator seam: free memory left inside the arenas after a burst of
// threads goes back to the system.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace wf::core {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator is not glibc's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

size_t ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Threads allocate 16 MiB each in small blocks and free all but the last
// one, which pins the top of their arena so the allocator cannot shrink it
// by itself: the freed memory stays resident until it is handed back.
TEST(MemoryTest, ReleaseFreeMemoryGivesBackWhatABurstOfThreadsFreed) {
  if (kOwnAllocator) GTEST_SKIP() << "sanitizer builds replace the allocator";
  constexpr int kThreads = 6;
  constexpr size_t kPerThread = 16u << 20, kBlock = 2048;
  std::vector<void*> pinned(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &pinned] {
      std::vector<void*> blocks;
      for (size_t n = 0; n < kPerThread / kBlock; ++n) {
        char* p = static_cast<char*>(std::malloc(kBlock));
        for (size_t i = 0; i < kBlock; i += 512) p[i] = 1;  // make it resident
        blocks.push_back(p);
      }
      pinned[t] = blocks.back();
      blocks.pop_back();
      for (void* p : blocks) std::free(p);
    });
  }
  for (std::thread& th : threads) th.join();
  const size_t before = ResidentBytes();
  ReleaseFreeMemory();
  const size_t after = ResidentBytes();
  for (void* p : pinned) std::free(p);
  // Part of it goes back by itself (an arena's top, blocks two threads
  // shared); a third of the burst must come back only through the call.
  EXPECT_LT(after + kThreads * kPerThread / 3, before)
      << "resident " << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";
}

}  // namespace
}  // namespace wf::core
