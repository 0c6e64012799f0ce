// The event loops behind IoRuntime, and the Asio types the forwarder's
// implementation files share. Included by implementation files only.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forward/forwarder.h"
#include "forward/internal/descriptor_budget.h"
#include "forward/limits.h"

namespace wf::forward {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using IoExecutor = asio::io_context::executor_type;
// Sockets bound to their io_context's own executor: each connection lives on
// one event loop, so no type-erased executor on every operation.
using TcpSocket = tcp::socket::rebind_executor<IoExecutor>::other;
using TcpAcceptor = tcp::acceptor::rebind_executor<IoExecutor>::other;
using TcpResolver = tcp::resolver::rebind_executor<IoExecutor>::other;
using Timer = asio::steady_timer::rebind_executor<IoExecutor>::other;

struct IoRuntime::Impl {
  Impl(int threads, const RelayLimits& limits);
  // Lets the loops run out of work and joins their threads.
  ~Impl();

  // The event loops in turn, spreading connections over the threads.
  asio::io_context& Next();

  // Immutable after construction.
  const RelayLimits limits;
  internal::DescriptorBudget budget;  // of every forwarder on these loops

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<IoExecutor>> work;
  std::vector<std::thread> threads;  // joined by the destructor
  std::atomic<unsigned> next{0};
};

// "127.0.0.1:5000", "[::1]:5000"; IPv4-mapped IPv6 addresses as IPv4.
std::string EndpointText(const tcp::endpoint& endpoint);

}  // namespace wf::forward
