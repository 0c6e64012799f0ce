// The WebSocket side of an upgraded HTTP connection: one subscriber of a
// WebSocket route. It reads (and drops) what the client sends until the
// connection ends, and writes queued text messages in order.
//
// Data messages do not go through Beast's write path, which costs a
// composed operation per message: the session frames them itself (a server's
// frames are unmasked: a 2-10 byte header and the text) straight into the
// corked layer's buffer, a batch at a time, while the layer has room. Beast
// still reads, answers pings and runs the close handshake through the same
// layer; once it starts closing, no more data is framed.
//
// Thread-safe: SendText, QueuedBytes, SetOnWritten and Close may be called
// from any thread; reads and writes run on the stream's executor. Once
// upgraded, a connection has left the HTTP server's accounting.
#pragma once

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/mutex.h"
#include "http/internal/corked_stream.h"
#include "http/internal/host.h"
#include "http/internal/ws_close_text.h"
#include "http/route.h"

namespace wf::http::internal {

inline constexpr size_t kWsQueueLimit = 8ull << 20;  // 8 MiB of unsent messages per subscriber

// Socket options for the upgraded connection's socket (host.h).
template <class Socket>
void PrepareWebSocketSocket(Socket& socket) {
  if constexpr (std::is_same_v<typename Socket::protocol_type, boost::asio::ip::tcp>) {
    PrepareWebSocketTcp(static_cast<uintptr_t>(socket.native_handle()));
  }
}

// Appends one unfragmented text frame as a server sends it (no mask).
inline void AppendTextFrame(std::string& out, std::string_view text) {
  const size_t n = text.size();
  char header[10];
  size_t len = 2;
  header[0] = static_cast<char>(0x81);  // FIN, text
  if (n < 126) {
    header[1] = static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    header[1] = 126;
    header[2] = static_cast<char>(n >> 8);
    header[3] = static_cast<char>(n);
    len = 4;
  } else {
    header[1] = 127;
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<char>(uint64_t{n} >> (56 - 8 * i));
    len = 10;
  }
  out.append(header, len);
  out.append(text);
}

template <typename Stream>
class WsSession : public WebSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, const WebSocketRoute* route, Request req)
      : ws_(std::move(stream)), route_(route), req_(std::move(req)) {}

  void Start(boost::beast::http::request<boost::beast::http::string_body> upgrade) {
    auto self = this->shared_from_this();
    PrepareWebSocketSocket(ws_.next_layer().next_layer());
    ws_.next_layer().SetOwner(self);
    ws_.next_layer().SetOnSent(
        [this](boost::beast::error_code ec, size_t credit) { OnSent(ec, credit); });
    ws_.read_message_max(64 << 20);
    ws_.async_accept(upgrade, [self](boost::beast::error_code ec) {
      if (ec) {
        if (self->route_->on_refused) self->route_->on_refused(self->req_, ec.message());
        return;
      }
      if (self->route_->on_open) self->route_->on_open(self->req_, self);
      self->ReadLoop();
    });
  }

  bool SendText(std::string text) override {
    {
      wf::MutexLock lock(mu_);
      if (closed_ || queued_bytes_ + text.size() > kWsQueueLimit) return false;
      queued_bytes_ += text.size();
      queue_.push_back(std::move(text));
      // A pump is due, or a socket write is in flight and its report pumps.
      if (active_) return true;
      active_ = true;
    }
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->Pump(); });
    return true;
  }

  size_t QueuedBytes() const override {
    wf::MutexLock lock(mu_);
    return queued_bytes_;
  }

  void SetOnWritten(std::function<void(size_t)> on_written) override {
    auto shared = std::make_shared<const std::function<void(size_t)>>(std::move(on_written));
    wf::MutexLock lock(mu_);
    on_written_ = std::move(shared);
  }

  void Close() override {
    {
      wf::MutexLock lock(mu_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->batch_.clear();
      boost::beast::error_code ec;
      boost::beast::get_lowest_layer(self->ws_).close(ec);
    });
  }

 private:
  using Cork = CorkedStream<Stream>;

  void ReadLoop() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](boost::beast::error_code ec, size_t) {
      if (!ec) {
        self->buffer_.consume(self->buffer_.size());
        self->ReadLoop();
        return;
      }
      int code = 1006;
      std::string text;
      if (ec == boost::beast::websocket::error::closed) {
        code = self->ws_.reason().code;
        text = CloseErrorText(code, std::string(self->ws_.reason().reason.c_str()));
      } else {
        text = CloseErrorText(1006, ec.message());
      }
      if (self->route_->on_close) self->route_->on_close(self->req_, self, code, text);
      self->Close();
    });
  }

  // On the stream's executor. Takes what SendText queued and frames it into
  // the cork layer while the layer has room; the rest waits in batch_ for
  // the next socket write's report. active_ stays true while a report is
  // due (a write in flight), so SendText posts no pump then.
  void Pump() {
    Cork& cork = ws_.next_layer();
    for (;;) {
      {
        wf::MutexLock lock(mu_);
        if (closed_) {
          active_ = false;
          return;
        }
        while (!queue_.empty()) {
          batch_.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        if (batch_.empty() || !ws_.is_open() || cork.Failed()) {
          // Nothing to frame (or the stream is closing): a write in flight
          // still reports, else the next SendText posts a pump.
          if (!cork.Sending()) active_ = false;
          if (!ws_.is_open()) DropBatchLocked();
          return;
        }
      }
      if (cork.Pending() >= Cork::kCorkLimit) return;  // the write in flight reports
      cork.Append([this](std::string& out) {
        size_t credit = 0;
        while (!batch_.empty() && out.size() < Cork::kCorkLimit) {
          AppendTextFrame(out, batch_.front());
          credit += batch_.front().size();
          batch_.pop_front();
        }
        return credit;
      });
    }
  }

  // The stream is closing: what was not framed is never sent.
  void DropBatchLocked() WF_REQUIRES(mu_) {
    for (const std::string& text : batch_) queued_bytes_ -= std::min(queued_bytes_, text.size());
    batch_.clear();
  }

  // On the stream's executor, after each socket write: `credit` message
  // bytes left the queue's accounting (partly written messages count in
  // part), so a slow but steady reader shows progress at every write the
  // socket takes; also (credit 0) when the peer read from the kernel's
  // queue while a write waited. Every call is reported as progress.
  void OnSent(boost::beast::error_code ec, size_t credit) {
    std::shared_ptr<const std::function<void(size_t)>> on_written;
    {
      wf::MutexLock lock(mu_);
      if (ec) {
        closed_ = true;
        queue_.clear();
        batch_.clear();
        queued_bytes_ = 0;
        active_ = false;
        return;
      }
      queued_bytes_ -= std::min(queued_bytes_, credit);
      on_written = on_written_;
    }
    if (on_written && *on_written) (*on_written)(credit);
    Pump();
  }

  boost::beast::websocket::stream<Cork> ws_;
  const WebSocketRoute* route_;
  const Request req_;
  boost::beast::flat_buffer buffer_;  // only on the stream's executor

  mutable wf::Mutex mu_;
  // Taken from queue_, not yet framed; only on the stream's executor (under
  // mu_ where the queue's accounting changes with it).
  std::deque<std::string> batch_;
  // Guarded by mu_.
  std::deque<std::string> queue_ WF_GUARDED_BY(mu_);
  size_t queued_bytes_ WF_GUARDED_BY(mu_) = 0;
  // Shared: copied per report.
  std::shared_ptr<const std::function<void(size_t)>> on_written_ WF_GUARDED_BY(mu_);
  bool active_ WF_GUARDED_BY(mu_) = false;
  bool closed_ WF_GUARDED_BY(mu_) = false;
};

}  // namespace wf::http::internal
