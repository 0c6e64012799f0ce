// The buffered copy: one buffer per direction, plain recv/send.
#include <errno.h>
#include <sys/socket.h>

#include <memory>

#include "forward/internal/transfer.h"

namespace wf::forward::internal {
namespace {

class BufferTransfer : public Transfer {
 public:
  // Not zero-filled: only bytes read are ever written out.
  explicit BufferTransfer(size_t size) : buffer_(new char[size]), size_(size) {}

  IoStatus Fill(int src) override {
    if (begin_ == end_) begin_ = end_ = 0;
    ssize_t n = ::recv(src, buffer_.get() + end_, size_ - end_, 0);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    end_ += static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  IoStatus Drain(int dst) override {
    ssize_t n = ::send(dst, buffer_.get() + begin_, end_ - begin_, MSG_NOSIGNAL);
    if (n < 0) return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    begin_ += static_cast<size_t>(n);
    return {static_cast<size_t>(n), 0};
  }

  size_t pending() const override { return end_ - begin_; }
  size_t capacity() const override { return size_; }

 private:
  std::unique_ptr<char[]> buffer_;
  const size_t size_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

std::unique_ptr<Transfer> NewBufferTransfer(size_t size) {
  return std::make_unique<BufferTransfer>(size);
}

}  // namespace wf::forward::internal
