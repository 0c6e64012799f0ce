// Zero copy on Linux: socket -> pipe -> socket with splice(2). The pages move
// between the two sockets' buffers without entering user space.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "forward/internal/transfer.h"

namespace wf::forward::internal {
namespace {

// Larger pipes mean fewer system calls per byte; the kernel may refuse (the
// per-user pipe allowance), and the default size still works.
constexpr int kPipeBytes = 256 * 1024;

class SpliceTransfer : public Transfer {
 public:
  SpliceTransfer(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {
    ::fcntl(write_end_, F_SETPIPE_SZ, kPipeBytes);
    int size = ::fcntl(write_end_, F_GETPIPE_SZ);
    capacity_ = size > 0 ? static_cast<size_t>(size) : 64 * 1024;
  }
  ~SpliceTransfer() override {
    ::close(read_end_);
    ::close(write_end_);
  }

  IoStatus Fill(int src) override {
    ssize_t n = ::splice(src, nullptr, write_end_, nullptr, capacity_ - pending_,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    pending_ += static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  IoStatus Drain(int dst) override {
    ssize_t n =
        ::splice(read_end_, nullptr, dst, nullptr, pending_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    pending_ -= static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  size_t pending() const override { return pending_; }
  size_t capacity() const override { return capacity_; }

 private:
  const int read_end_;
  const int write_end_;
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
