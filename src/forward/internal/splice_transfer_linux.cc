// Zero copy on Linux: socket -> pipe -> socket with splice(2). The pages move
// between the two sockets' buffers without entering user space.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "forward/internal/transfer.h"

namespace wf::forward::internal {
namespace {

// A 1 MiB pipe moves bulk data with about a third less CPU than the default
// 64 KiB one (fewer splice calls and wake-ups). The kernel charges pipe pages
// to the user, and past its soft allowance (64 MiB unless privileged) every
// new pipe of the user, child-process pipes included, shrinks to a page or
// two; so only a bounded number of pipes are grown, the rest keep the
// default size.
constexpr int kLargePipeBytes = 1024 * 1024;
constexpr int kLargePipeBudget = 16;  // 16 MiB
std::atomic<int> large_pipes{0};

class SpliceTransfer : public Transfer {
 public:
  SpliceTransfer(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {
    if (large_pipes.fetch_add(1, std::memory_order_relaxed) < kLargePipeBudget &&
        ::fcntl(write_end_, F_SETPIPE_SZ, kLargePipeBytes) > 0) {
      large_ = true;
    } else {
      large_pipes.fetch_sub(1, std::memory_order_relaxed);
    }
    int size = ::fcntl(write_end_, F_GETPIPE_SZ);
    capacity_ = size > 0 ? static_cast<size_t>(size) : 64 * 1024;
  }
  ~SpliceTransfer() override {
    ::close(read_end_);
    ::close(write_end_);
    if (large_) large_pipes.fetch_sub(1, std::memory_order_relaxed);
  }

  IoStatus Fill(uintptr_t src) override {
    ssize_t n = ::splice(static_cast<int>(src), nullptr, write_end_, nullptr, capacity_ - pending_,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    pending_ += static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  IoStatus Drain(uintptr_t dst) override {
    ssize_t n = ::splice(read_end_, nullptr, static_cast<int>(dst), nullptr, pending_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    pending_ -= static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  size_t pending() const override { return pending_; }
  size_t capacity() const override { return capacity_; }

 private:
  const int read_end_;
  const int write_end_;
  bool large_ = false;
  size_t capacity_ = 0;
  size_t pending_ = 0;  // bytes in the pipe
};

}  // namespace

std::unique_ptr<Transfer> NewSpliceTransfer() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  return std::make_unique<SpliceTransfer>(fds[0], fds[1]);
}

}  // namespace wf::forward::internal
