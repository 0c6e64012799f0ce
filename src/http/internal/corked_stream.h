// A stream layer under a WebSocket stream that gathers its many small writes
// into few large socket writes.
//
// Each write is copied into a pending buffer and completes at once while the
// buffer holds less than kCorkLimit bytes; a single background write sends
// everything pending. A write that finds the buffer full completes once the
// background write has drained it, so memory stays bounded and back-pressure
// still reaches the writer. Teardown waits until all pending bytes are sent.
//
// Single-threaded: every call on the stream's executor (as Beast requires).
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <utility>

namespace wf::http::internal {

template <class Next>
class CorkedStream {
 public:
  static constexpr size_t kCorkLimit = 256 << 10;
  static constexpr size_t kSendSize = 64 << 10;

  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  explicit CorkedStream(Next&& next) : next_(std::move(next)), state_(std::make_shared<State>()) {}
  ~CorkedStream() { state_->alive = false; }
  CorkedStream(CorkedStream&&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto h, const ConstBuffers& b) { Write(b, std::move(h)); }, handler, buffers);
  }

  // Calls `done` once every pending byte was written (or writing failed).
  template <class Fn>
  void WhenDrained(Fn done) {
    if (!state_->flushing && state_->pending.empty()) {
      done();
      return;
    }
    state_->drained = std::make_unique<Erased<Fn>>(std::move(done));
  }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  template <class Fn>
  struct Erased : Task {
    explicit Erased(Fn f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    Fn fn;
  };
  // Shared with the background write, which may finish after the stream died.
  struct State {
    std::string pending;
    std::string inflight;
    bool flushing = false;
    boost::beast::error_code error;
    std::unique_ptr<Task> blocked;  // a write waiting for room
    std::unique_ptr<Task> drained;  // teardown waiting for the last bytes
    bool alive = true;  // false once the stream is destroyed
    bool check_posted = false;
    size_t checked_size = 0;
  };

  template <class ConstBuffers, class Handler>
  void Write(const ConstBuffers& buffers, Handler handler) {
    auto accept = [this, buffers, handler = std::move(handler)]() mutable {
      size_t n = 0;
      if (!state_->error) {
        for (auto b : boost::beast::buffers_range_ref(buffers)) {
          state_->pending.append(static_cast<const char*>(b.data()), b.size());
          n += b.size();
        }
        Flush();
      }
      boost::asio::post(next_.get_executor(),
                        boost::beast::bind_front_handler(std::move(handler), state_->error, n));
    };
    if (state_->pending.size() >= kCorkLimit && !state_->error) {
      state_->blocked = std::make_unique<Erased<decltype(accept)>>(std::move(accept));
      return;
    }
    accept();
  }

  // Sends at once when a socket write's worth is pending; otherwise checks
  // again after the handlers already queued on the executor have run, and
  // sends once the writer added nothing in between (it went idle).
  void Flush() {
    std::shared_ptr<State> s = state_;
    if (s->flushing || s->pending.empty()) return;
    if (s->pending.size() < kSendSize && !s->check_posted) {
      s->check_posted = true;
      s->checked_size = s->pending.size();
      boost::asio::post(next_.get_executor(), [this, s] {
        if (!s->alive) return;
        s->check_posted = false;
        if (s->error || s->flushing) return;
        if (s->pending.size() != s->checked_size && s->pending.size() < kSendSize) {
          Flush();  // still growing: look again later
          return;
        }
        SendPending();
      });
      return;
    }
    if (s->pending.size() >= kSendSize) SendPending();
  }

  void SendPending() {
    std::shared_ptr<State> s = state_;
    if (s->flushing || s->pending.empty()) return;
    s->flushing = true;
    // At most one socket write's worth at a time: a blocked writer resumes
    // after each one, so a slow reader's progress shows in small steps.
    if (s->pending.size() <= kSendSize) {
      s->inflight.swap(s->pending);
    } else {
      s->inflight.assign(s->pending, 0, kSendSize);
      s->pending.erase(0, kSendSize);
    }
    boost::asio::async_write(
        next_, boost::asio::buffer(s->inflight),
        [this, s](boost::beast::error_code ec, std::size_t) {
          s->flushing = false;
          s->inflight.clear();
          if (ec) {
            s->error = ec;
            s->pending.clear();
          }
          if (!s->alive) return;  // the stream is gone
          if (auto blocked = std::move(s->blocked)) blocked->Run();
          Flush();
          if (!s->flushing && s->pending.empty()) {
            if (auto drained = std::move(s->drained)) drained->Run();
          }
        });
  }

  Next next_;
  std::shared_ptr<State> state_;
};

// Beast's close handshake tears down the layer below once the close frame is
// "written"; wait until it really left.
template <class Next>
void teardown(boost::beast::role_type role, CorkedStream<Next>& stream,
              boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, CorkedStream<Next>& stream, Handler&& handler) {
  stream.WhenDrained([role, &stream, h = std::forward<Handler>(handler)]() mutable {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::move(h));
  });
}

}  // namespace wf::http::internal
