// A stream layer under a WebSocket stream that gathers many small writes
// into few large socket writes, and tells its owner how much of what it was
// given the socket has taken.
//
// Bytes arrive two ways: the owner appends whole frames it encoded itself
// (Append, the fast path for data messages), and Beast writes through
// async_write_some (the handshake answer, pongs, the close frame). Both go
// into one pending buffer, each call's bytes whole, so frames never
// interleave. One background write at a time hands the socket everything
// pending; what gathers while it is in flight goes with the next one.
// Socket writes may be partial: each accepted count is reported at once
// (SetOnSent), so a slow reader's progress shows as the socket takes its
// bytes, not only when a large buffer has drained as a whole. The kernel
// takes new bytes only in steps (a Unix socket once three quarters of its
// buffer is read, TCP once half its unsent limit is sent), which at a slow
// reader's pace can be a second apart; so while a write waits for room, the
// kernel's queue is looked at every kWatchPeriod, and a queue that went
// down (the peer read) is reported too, as progress without credit.
//
// A Beast write that finds kCorkLimit bytes pending completes once the
// socket has taken some of them, so memory stays bounded and back-pressure
// reaches Beast; the owner checks Pending() before it appends. Teardown
// waits until all pending bytes are sent.
//
// Single-threaded: every call on the stream's executor (as Beast requires).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <boost/asio.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "http/internal/host.h"

namespace wf::http::internal {

template <class Next>
class CorkedStream {
 public:
  static constexpr size_t kCorkLimit = 256 << 10;
  static constexpr std::chrono::milliseconds kWatchPeriod{200};

  // Called on the executor after each socket write, with its error and the
  // credit of the bytes it accepted (see Append), and with no error and 0
  // when the peer read from the kernel's queue while a write waited.
  using OnSent = std::function<void(boost::beast::error_code, size_t credit)>;

  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  explicit CorkedStream(Next&& next)
      : next_(std::move(next)), state_(std::make_shared<State>()), watch_(next_.get_executor()) {}
  CorkedStream(CorkedStream&&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // `owner` holds this stream. A background write that completes resumes
  // only while the owner is alive (it may finish after the owner died, on
  // another thread's last release). Set before the first write.
  void SetOwner(std::weak_ptr<void> owner) { state_->owner = std::move(owner); }
  void SetOnSent(OnSent on_sent) { on_sent_ = std::move(on_sent); }

  // Bytes given to the stream and not yet handed to the socket.
  size_t Pending() const { return state_->pending.size(); }
  // A socket write is in flight: SetOnSent's callback will follow.
  bool Sending() const { return state_->flushing; }
  bool Failed() const { return static_cast<bool>(state_->error); }

  // `fill(std::string& out)` appends whole frames to `out` and returns their
  // credit: the owner's own measure of them (its message bytes), reported
  // back in proportion as the socket accepts their bytes, the whole of it
  // once the last byte is taken.
  template <class Fill>
  void Append(Fill fill) {
    if (state_->error) return;
    const size_t before = state_->pending.size();
    const size_t credit = fill(state_->pending);
    AddSegment(state_->pending.size() - before, credit);
    Flush();
  }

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
  // The bytes of one Append (or one Beast write, credit 0) on their way out.
  struct Segment {
    size_t size;
    size_t credit;
    size_t sent = 0;      // bytes the socket took
    size_t credited = 0;  // credit reported so far
  };
  // Shared with the background write, which may finish after the stream died.
  struct State {
    std::string pending;
    std::string inflight;
    size_t inflight_sent = 0;  // bytes of inflight the socket took
    std::deque<Segment> segments;
    bool flushing = false;
    boost::beast::error_code error;
    std::unique_ptr<Task> blocked;  // a Beast write waiting for room
    std::unique_ptr<Task> drained;  // teardown waiting for the last bytes
    std::weak_ptr<void> owner;
    bool watching = false;   // watch_ is armed
    int64_t out_queue = -1;  // the kernel's queue when last looked at
  };

  void AddSegment(size_t size, size_t credit) {
    if (size == 0) return;
    auto& segs = state_->segments;
    // Beast's writes carry no credit: one segment holds all that follow.
    if (credit == 0 && !segs.empty() && segs.back().credit == 0) {
      segs.back().size += size;
      return;
    }
    segs.push_back(Segment{size, credit});
  }

  // The credit due for `n` more bytes taken by the socket.
  size_t Credit(size_t n) {
    size_t credit = 0;
    auto& segs = state_->segments;
    while (n > 0 && !segs.empty()) {
      Segment& s = segs.front();
      const size_t take = std::min(n, s.size - s.sent);
      s.sent += take;
      n -= take;
      // Sizes stay far below 2^32, so the product cannot overflow.
      const size_t due = s.sent == s.size ? s.credit : s.credit * s.sent / s.size;
      credit += due - s.credited;
      s.credited = due;
      if (s.sent == s.size) segs.pop_front();
    }
    return credit;
  }

  template <class ConstBuffers, class Handler>
  void Write(const ConstBuffers& buffers, Handler handler) {
    auto accept = [this, buffers, handler = std::move(handler)]() mutable {
      size_t n = 0;
      if (!state_->error) {
        for (auto b : boost::beast::buffers_range_ref(buffers)) {
          state_->pending.append(static_cast<const char*>(b.data()), b.size());
          n += b.size();
        }
        AddSegment(n, 0);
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

  // Starts a socket write unless one is in flight: the rest of the in-flight
  // buffer, else everything pending.
  void Flush() {
    State& s = *state_;
    if (s.flushing || s.error) return;
    if (s.inflight_sent == s.inflight.size()) {
      if (s.pending.empty()) return;
      s.inflight.clear();
      s.inflight_sent = 0;
      s.inflight.swap(s.pending);
    }
    s.flushing = true;
    Watch();
    next_.async_write_some(
        boost::asio::buffer(s.inflight.data() + s.inflight_sent,
                            s.inflight.size() - s.inflight_sent),
        // Holds the state: the socket reads `inflight` until it completes.
        [this, s = state_](boost::beast::error_code ec, std::size_t n) {
          auto owner = s->owner.lock();
          if (!owner) return;  // the stream is gone, or going
          Sent(ec, n);
        });
  }

  // Looks at the kernel's queue every kWatchPeriod while a write is in
  // flight (one that waits for room, mostly).
  void Watch() {
    State& s = *state_;
    if (s.watching) return;
    s.watching = true;
    s.out_queue = SocketOutQueue(static_cast<uintptr_t>(next_.native_handle()));
    watch_.expires_after(kWatchPeriod);
    watch_.async_wait([this, s = state_](boost::beast::error_code ec) {
      auto owner = s->owner.lock();
      if (!owner) return;
      s->watching = false;
      if (ec || !s->flushing || s->error) return;
      const int64_t before = s->out_queue;
      Watch();  // samples the queue anew
      if (before >= 0 && s->out_queue >= 0 && s->out_queue < before && on_sent_) {
        on_sent_(boost::beast::error_code(), 0);
      }
    });
  }

  void Sent(boost::beast::error_code ec, size_t n) {
    State& s = *state_;
    s.flushing = false;
    s.inflight_sent += n;
    size_t credit = Credit(n);
    if (ec) {
      s.error = ec;
      s.pending.clear();
      s.inflight.clear();
      s.inflight_sent = 0;
      s.segments.clear();
      credit = 0;
    }
    if (s.pending.size() < kCorkLimit || s.error) {
      if (auto blocked = std::move(s.blocked)) blocked->Run();
    }
    // The owner appends what waits for room before the next write starts,
    // so it goes with it.
    if (on_sent_) on_sent_(s.error, credit);
    Flush();
    if (!s.flushing && s.pending.empty()) {
      if (auto drained = std::move(s.drained)) drained->Run();
    }
  }

  Next next_;
  std::shared_ptr<State> state_;
  OnSent on_sent_;
  boost::asio::steady_timer watch_;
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
