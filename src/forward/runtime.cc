// IoRuntime: one io_context per thread; a connection stays on one of them.
#include "forward/internal/runtime.h"

#include <algorithm>

#include "forward/internal/socket_io.h"
#include "platform/open_files.h"
#include "platform/processors.h"

namespace wf::forward {

IoRuntime::Impl::Impl(int threads, const RelayLimits& limits_in)
    : limits(limits_in), budget(limits_in.relay_descriptors) {
  int n = threads > 0 ? threads : std::clamp(platform::UsableProcessors(), 1, 4);
  for (int i = 0; i < n; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    work.push_back(asio::make_work_guard(*loops.back()));
  }
  // A write into a socket whose peer is gone must fail, not end the process
  // (internal/socket_io.h); the threads inherit the setting.
  internal::WithoutPipeSignal([this] {
    for (auto& loop : loops) this->threads.emplace_back([l = loop.get()] { l->run(); });
  });
}

IoRuntime::Impl::~Impl() {
  for (auto& w : work) w.reset();
  for (auto& t : threads) t.join();
}

asio::io_context& IoRuntime::Impl::Next() {
  return *loops[next.fetch_add(1, std::memory_order_relaxed) % loops.size()];
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

IoRuntime::IoRuntime(int threads) {
  // The limits follow the raised limit.
  platform::RaiseOpenFileLimit();
  impl_ = std::make_unique<Impl>(threads, ProcessRelayLimits());
}

IoRuntime::IoRuntime(int threads, const RelayLimits& limits)
    : impl_(std::make_unique<Impl>(threads, limits)) {}
IoRuntime::~IoRuntime() = default;

}  // namespace wf::forward
