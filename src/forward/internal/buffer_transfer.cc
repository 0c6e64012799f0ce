// The buffered copy: one buffer per direction, plain receives and sends.
#include <memory>

#include "forward/internal/socket_io.h"
#include "forward/internal/transfer.h"

namespace wf::forward::internal {
namespace {

class BufferTransfer : public Transfer {
 public:
  // Not zero-filled: only bytes read are ever written out.
  explicit BufferTransfer(size_t size) : buffer_(new char[size]), size_(size) {}

  IoStatus Fill(uintptr_t src) override {
    if (begin_ == end_) begin_ = end_ = 0;
    IoStatus in = ReceiveSome(src, buffer_.get() + end_, size_ - end_);
    end_ += in.bytes;
    return in;
  }

  IoStatus Drain(uintptr_t dst) override {
    IoStatus out = SendSome(dst, buffer_.get() + begin_, end_ - begin_);
    begin_ += out.bytes;
    return out;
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
