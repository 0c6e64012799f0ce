// PortForwarder: the listeners, their accept loops, and start/stop of a run.
// Relays live in internal/relay.cc.
#include "forward/forwarder.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/log.h"
#include "forward/internal/core.h"
#include "forward/internal/relay.h"
#include "forward/internal/socket_io.h"

namespace wf::forward {
namespace {

// After an accept error other than a stop (out of descriptors, mostly), wait
// a little instead of spinning on a listener that stays readable.
constexpr std::chrono::milliseconds kAcceptBackoff(50);

const Error kErrAlreadyRunning("port forwarder is already running");

// "listen tcp 127.0.0.1:8080: bind: Address already in use"
Error ListenError(const tcp::endpoint& at, const char* step, const boost::system::error_code& ec) {
  return Error("listen tcp " + EndpointText(at) + ": " + step + ": " + ec.message());
}

// Opens one loopback listener; nullptr with `ec` clear means the host lacks
// that address family or address (IPv6 switched off) and it is skipped.
Result<std::unique_ptr<Listener>> OpenListener(asio::io_context& loop, const tcp::endpoint& at,
                                               bool optional) {
  auto listener = std::make_unique<Listener>(loop);
  TcpAcceptor& acceptor = listener->acceptor;
  boost::system::error_code ec;
  auto skip = [&] {
    return optional &&
           (ec == asio::error::address_family_not_supported ||
            ec == boost::system::errc::address_not_available);
  };
  if (acceptor.open(at.protocol(), ec); ec) {
    if (skip()) return std::unique_ptr<Listener>();
    return ListenError(at, "socket", ec);
  }
  if (at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  internal::PrepareListener(static_cast<uintptr_t>(acceptor.native_handle()));
  if (acceptor.bind(at, ec); ec) {
    if (skip()) return std::unique_ptr<Listener>();
    return ListenError(at, "bind", ec);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return ListenError(at, "listen", ec);
  }
  return listener;
}

// The end of a burst of connections closed over a limit.
void LogRefused(const PortForwarder::Core& core, int64_t refused) {
  core.Log(fmt::format("Closed {} connections over the limit", refused));
}

// Accepts until the run stops. Each accepted socket goes to the next event
// loop; its relay is counted in the run before it starts.
void Accept(std::shared_ptr<PortForwarder::Core> core, std::shared_ptr<Run> run,
            Listener& listener) {
  asio::io_context& loop = core->runtime.Next();
  listener.acceptor.async_accept(
      loop.get_executor(),
      [core, run, &listener](const boost::system::error_code& ec, TcpSocket socket) mutable {
        if (ec) {
          if (core->Stopped(*run)) return core->TaskDone(*run);
          core->Log("Accept error: " + ec.message());
          listener.backoff.expires_after(kAcceptBackoff);
          listener.backoff.async_wait([core, run, &listener](const boost::system::error_code&) {
            if (core->Stopped(*run)) return core->TaskDone(*run);
            Accept(core, run, listener);
          });
          return;
        }
        boost::system::error_code peer_ec;
        std::string client = EndpointText(socket.remote_endpoint(peer_ec));
        auto relay = std::make_shared<Relay>(core, run, std::move(socket), client);
        const Admission admission = core->Register(*run, relay);
        switch (admission.outcome) {
          case Admission::kAdmitted:
            if (admission.refused > 0) LogRefused(*core, admission.refused);
            core->Log("New client connection from " + client);
            asio::post(relay->executor(), [relay] { relay->Start(); });
            break;
          case Admission::kStopped:
            // Accepted just as the forwarder stopped: it must not hold the stop.
            core->Log("New client connection from " + client);
            core->Log("Client connection closed: " + client);
            break;
          case Admission::kForwarderFull:
          case Admission::kServiceFull:
            // Closed at once (by dropping the relay), so a flood neither
            // waits in the listen queue nor takes descriptors; one line per
            // burst.
            if (admission.refused == 1) {
              const bool mine = admission.outcome == Admission::kForwarderFull;
              core->Log(fmt::format("Connection limit of {} reached ({}): closing new connections",
                                    mine ? "this forwarder" : "all forwarders",
                                    mine ? core->runtime.limits.per_forwarder
                                         : core->runtime.limits.total()));
            }
            break;
        }
        relay.reset();
        if (core->Stopped(*run)) return core->TaskDone(*run);
        Accept(std::move(core), std::move(run), listener);
      });
}

}  // namespace

PortForwarder::Core::Core(PortForwarderConfig config_in, IoRuntime::Impl& runtime_in)
    : config(std::move(config_in)), runtime(runtime_in) {
  std::string_view host = config.RemoteHost;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  dial_host = std::string(host);
  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(dial_host, ec);
  if (!ec) dial_ip = address;
  const std::string port = std::to_string(config.RemotePort);
  target = dial_host.find(':') != std::string::npos ? "[" + dial_host + "]:" + port
                                                    : dial_host + ":" + port;
}

void PortForwarder::Core::Log(std::string_view message) const {
  if (config.EnableLog) core::Log("[PortForwarder] {}", message);
}

Admission PortForwarder::Core::Register(Run& r, const std::shared_ptr<Relay>& relay) {
  wf::MutexLock lock(mu);
  Admission admission;
  if (r.stopped) return admission;
  if (static_cast<int64_t>(r.connections.size()) >= runtime.limits.per_forwarder) {
    admission.outcome = Admission::kForwarderFull;
  } else if (!runtime.budget.TryTake(internal::kRelaySocketDescriptors)) {
    admission.outcome = Admission::kServiceFull;
  } else {
    r.connections.insert(relay);
    ++r.tasks;
    admission.outcome = Admission::kAdmitted;
    admission.refused = std::exchange(r.refused, 0);
    return admission;
  }
  admission.refused = ++r.refused;
  return admission;
}

void PortForwarder::Core::TaskDone(Run& r, const std::shared_ptr<Relay>& relay) {
  if (relay) runtime.budget.Give(internal::kRelaySocketDescriptors);
  bool finished;
  {
    wf::MutexLock lock(mu);
    if (relay) r.connections.erase(relay);
    finished = --r.tasks == 0;
  }
  if (finished) run_finished.NotifyAll();
}

bool PortForwarder::Core::Stopped(const Run& r) const {
  wf::MutexLock lock(mu);
  return r.stopped;
}

PortForwarder::PortForwarder(PortForwarderConfig config, IoRuntime& runtime)
    : core_(std::make_shared<Core>(std::move(config), runtime.impl())) {}

PortForwarder::~PortForwarder() { (void)Stop(); }

const PortForwarderConfig& PortForwarder::config() const { return core_->config; }

Status PortForwarder::Start() {
  const int64_t port = core_->config.LocalPort;
  auto listen_failed = [port](const Error& cause) {
    return Error::Wrap("failed to listen on port " + std::to_string(port), cause);
  };
  wf::MutexLock lock(core_->mu);
  if (core_->run) return kErrAlreadyRunning;
  if (port < 0 || port > 65535) {
    return listen_failed(Error("listen tcp: address " + std::to_string(port) + ": invalid port"));
  }
  // Loopback only: the target must not become reachable from the network.
  auto run = std::make_shared<Run>();
  Result<std::unique_ptr<Listener>> v4 = OpenListener(
      core_->runtime.Next(),
      tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), false);
  if (!v4.ok()) return listen_failed(v4.error());
  // Port 0 (any free port) gets the same port on both families.
  const unsigned short bound = v4.value()->acceptor.local_endpoint().port();
  run->listeners.push_back(std::move(v4.value()));
  Result<std::unique_ptr<Listener>> v6 = OpenListener(
      core_->runtime.Next(), tcp::endpoint(asio::ip::address_v6::loopback(), bound), true);
  if (!v6.ok()) return listen_failed(v6.error());
  if (v6.value()) run->listeners.push_back(std::move(v6.value()));
  run->tasks = static_cast<int>(run->listeners.size());
  core_->run = run;
  lock.Unlock();

  const PortForwarderConfig& c = core_->config;
  core_->Log("Port forwarder started: localhost:" + std::to_string(c.LocalPort) + " -> " +
             c.RemoteHost + ":" + std::to_string(c.RemotePort));
  for (auto& listener : run->listeners) {
    Listener& l = *listener;
    asio::post(l.acceptor.get_executor(), [core = core_, run, &l] { Accept(core, run, l); });
  }
  return OkStatus();
}

Status PortForwarder::Stop() {
  std::shared_ptr<Run> run;
  std::vector<std::shared_ptr<Relay>> relays;
  int64_t refused;
  {
    wf::MutexLock lock(core_->mu);
    if (!core_->run) return OkStatus();
    run = std::move(core_->run);
    run->stopped = true;
    relays.assign(run->connections.begin(), run->connections.end());
    run->connections.clear();
    refused = std::exchange(run->refused, 0);
  }
  core_->Log("Stopping port forwarder...");
  if (refused > 0) LogRefused(*core_, refused);
  // Sockets are closed on their own event loops; nothing here waits for a
  // peer or a dial.
  for (auto& listener : run->listeners) {
    Listener& l = *listener;
    asio::post(l.acceptor.get_executor(), [run, &l] {
      boost::system::error_code ignored;
      l.acceptor.close(ignored);
      l.backoff.cancel();
    });
  }
  for (auto& relay : relays) {
    asio::post(relay->executor(), [relay] { relay->Abort(); });
  }
  relays.clear();
  {
    wf::MutexLock lock(core_->mu);
    while (run->tasks != 0) core_->run_finished.Wait(core_->mu);
  }
  core_->Log("Port forwarder stopped");
  return OkStatus();
}

ForwarderStatus PortForwarder::GetStatus() const {
  wf::MutexLock lock(core_->mu);
  if (!core_->run) return ForwarderStatus{};
  return ForwarderStatus{true, static_cast<int64_t>(core_->run->connections.size())};
}

}  // namespace wf::forward
