// The WebSocket side of an upgraded HTTP connection: one subscriber of a
// WebSocket route. It reads (and drops) what the client sends until the
// connection ends, and writes queued text messages one at a time.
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

#include "core/mutex.h"
#include "http/internal/corked_stream.h"
#include "http/internal/ws_close_text.h"
#include "http/route.h"

namespace wf::http::internal {

inline constexpr size_t kWsQueueLimit = 8ull << 20;  // 8 MiB of unsent messages per subscriber

template <typename Stream>
class WsSession : public WebSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, const WebSocketRoute* route, Request req)
      : ws_(std::move(stream)), route_(route), req_(std::move(req)) {}

  void Start(boost::beast::http::request<boost::beast::http::string_body> upgrade) {
    ws_.read_message_max(64 << 20);
    auto self = this->shared_from_this();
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
      if (writing_) return true;
      writing_ = true;
    }
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->WriteNext(); });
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
      boost::beast::error_code ec;
      boost::beast::get_lowest_layer(self->ws_).close(ec);
    });
  }

 private:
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

  // On the stream's executor; writing_ is true while a write is in flight.
  // Takes the whole queue under one lock and writes it message by message;
  // each message leaves the queue's accounting as soon as it is written, so
  // a slow but steady reader shows progress.
  void WriteNext() {
    if (batch_.empty()) {
      wf::MutexLock lock(mu_);
      if (queue_.empty() || closed_) {
        writing_ = false;
        return;
      }
      batch_.swap(queue_);
    }
    in_flight_ = std::move(batch_.front());
    batch_.pop_front();
    ws_.text(true);
    auto self = this->shared_from_this();
    ws_.async_write(boost::asio::buffer(in_flight_), [self](boost::beast::error_code ec, size_t) {
      std::shared_ptr<const std::function<void(size_t)>> on_written;
      {
        wf::MutexLock lock(self->mu_);
        if (ec) {
          self->closed_ = true;
          self->queue_.clear();
          self->batch_.clear();
          self->queued_bytes_ = 0;
          self->writing_ = false;
          return;
        }
        self->queued_bytes_ -= std::min(self->queued_bytes_, self->in_flight_.size());
        on_written = self->on_written_;
      }
      if (on_written && *on_written) (*on_written)(self->in_flight_.size());
      self->WriteNext();
    });
  }

  std::deque<std::string> batch_;  // only on the stream's executor

  boost::beast::websocket::stream<CorkedStream<Stream>> ws_;
  const WebSocketRoute* route_;
  const Request req_;
  boost::beast::flat_buffer buffer_;  // only on the stream's executor
  std::string in_flight_;             // only on the stream's executor

  mutable wf::Mutex mu_;
  // Guarded by mu_.
  std::deque<std::string> queue_ WF_GUARDED_BY(mu_);
  size_t queued_bytes_ WF_GUARDED_BY(mu_) = 0;
  // Shared: copied per write.
  std::shared_ptr<const std::function<void(size_t)>> on_written_ WF_GUARDED_BY(mu_);
  bool writing_ WF_GUARDED_BY(mu_) = false;
  bool closed_ WF_GUARDED_BY(mu_) = false;
};

}  // namespace wf::http::internal
