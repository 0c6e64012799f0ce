#include "nettest/tester.h"

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/mutex.h"
#include "nettest/internal/dialer.h"
#include "nettest/internal/endpoint_text.h"
#include "nettest/internal/head_client.h"
#include "nettest/internal/lookup.h"
#include "nettest/internal/target_rules.h"

namespace wf::nettest {
namespace {

namespace asio = boost::asio;
using internal::BareHost;
using internal::BracketHost;
using internal::BuildUrl;
using internal::ChooseMethod;
using internal::Dialer;
using internal::DialOutcome;
using internal::HeadClient;
using internal::HeadOutcome;
using internal::JoinHostPort;
using internal::LookupAnswer;
using internal::Lookups;
using internal::Summarize;
using Clock = std::chrono::steady_clock;

// One call of TestConnectivity. Built by the caller, then driven only on the
// event-loop thread until the last target finishes; the caller reads the
// results after Wait returns.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(asio::io_context& io, const std::vector<Target>& targets, std::chrono::nanoseconds timeout)
      : io_(io), targets_(targets), timeout_(timeout), guard_(io), lookups_(io, timeout),
        results_(targets.size()), started_(targets.size(), Clock::now()),
        finished_(targets.size()), remaining_(targets.size()) {
    for (size_t i = 0; i < targets.size(); ++i) {
      results_[i].Address = targets[i].Address;
      results_[i].Port = targets[i].Port;
      results_[i].Type = targets[i].Type;
    }
  }

  // On the event-loop thread: starts every target at once, unless the run
  // was cancelled before it started.
  void Start() {
    // Cancelled first: every result is in, and the caller may already have
    // taken them (and dropped the targets).
    if (cancelled_) return;
    if (targets_.empty()) return Close();
    // Every target has its own deadline; this guard only ends the run should
    // one of them never report (a handler that threw), so the caller is
    // never left waiting.
    const auto now = Clock::now();
    const auto slack = timeout_ + std::chrono::seconds(5);
    guard_.expires_at(slack < Clock::time_point::max() - now ? now + slack : Clock::time_point::max());
    guard_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      for (size_t i = 0; i < self->finished_.size(); ++i) {
        self->Finish(i, "no outcome within the timeout", "");
      }
    });
    for (size_t i = 0; i < targets_.size(); ++i) {
      try {
        StartTarget(i);
      } catch (const std::exception& e) {
        // Only resource exhaustion gets here (no memory, no resolver thread);
        // the target fails and the others go on.
        Finish(i, e.what(), "");
      }
    }
  }

  // On the event-loop thread: every target not finished yet fails with
  // kCancelledAtShutdown; once the last one has, the run closes (its
  // transfers and lookups are released) and the caller wakes. Targets not
  // started yet are never started.
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (finished_.empty()) return Close();
    // Sized by finished_: once every target is finished, the results belong
    // to the caller.
    for (size_t i = 0; i < finished_.size(); ++i) Finish(i, kCancelledAtShutdown, "");
  }

  // On the caller's thread: returns once every result is filled.
  std::vector<TestResult> Wait() {
    wf::MutexLock lock(mu_);
    while (!closed_) cv_.Wait(mu_);
    return std::move(results_);
  }

 private:
  void StartTarget(size_t i) {
    const Target& t = targets_[i];
    started_[i] = Clock::now();
    const std::string method = ChooseMethod(t);
    auto self = shared_from_this();
    if (method == "tcp") {
      const int64_t port = t.Port == 0 ? 80 : t.Port;
      const std::string endpoint = JoinHostPort(t.Address, port);
      Dialer::Start(io_, lookups_, t.Address, {port}, timeout_, [self, i, endpoint](DialOutcome o) {
        if (o.ok) return self->Finish(i, "", "TCP connection successful to " + endpoint);
        self->Finish(i, o.error, "");
      });
    } else if (method == "ping") {
      std::vector<int64_t> ports = t.Port >= 1 ? std::vector<int64_t>{t.Port}
                                               : std::vector<int64_t>{80, 443, 22, 53};
      Dialer::Start(io_, lookups_, t.Address, std::move(ports), timeout_,
                    [self, i](DialOutcome o) {
                      if (o.ok) {
                        return self->Finish(i, "", fmt::format("Successfully connected to port {}", o.port));
                      }
                      self->Finish(i, "Unable to connect to any common ports", "");
                    });
    } else if (method == "http" || method == "https") {
      StartHead(i, method == "https");
    } else {
      Finish(i, "Unsupported test type: " + method, "");
    }
  }

  // HEAD over the run's HEAD client. A host name is looked up first by the
  // run's shared lookups (the clients' own resolvers take a thread per
  // lookup), and the transfer gets what is left of the target's time.
  void StartHead(size_t i, bool tls) {
    const Target& t = targets_[i];
    const int64_t port = t.Port == 0 ? (tls ? 443 : 80) : t.Port;
    std::string url = BuildUrl(tls, t.Address, port);
    auto self = shared_from_this();
    std::string host = BareHost(t.Address);
    asio::ip::address literal;
    if (host.empty() || port < 1 || port > 65535 || internal::ParseLiteral(host, &literal) ||
        host.find_first_of("/?#@ ") != std::string::npos) {
      // Literals need no lookup; what cannot form a URL is left to the
      // client to reject with its own reason.
      return SendHead(i, std::move(url), "");
    }
    lookups_.Resolve(host, [self, i, url, host, port](const LookupAnswer& answer) {
      if (!answer.error.empty()) {
        return self->Finish(
            i, fmt::format("Head \"{}\": dial tcp: lookup {}: {}", url, host, answer.error), "");
      }
      std::string pin = fmt::format("{}:{}:", host, port);
      for (size_t k = 0; k < answer.addresses.size(); ++k) {
        if (k > 0) pin += ',';
        pin += BracketHost(answer.addresses[k].to_string());
      }
      self->SendHead(i, url, pin);
    });
  }

  void SendHead(size_t i, std::string url, const std::string& pin) {
    auto left = timeout_ - (Clock::now() - started_[i]);
    if (left <= std::chrono::nanoseconds::zero()) {
      auto self = shared_from_this();
      asio::post(io_, [self, i, url] {
        self->Finish(i, fmt::format("Head \"{}\": i/o timeout", url), "");
      });
      return;
    }
    if (!head_) head_ = internal::NewHeadClient(io_);
    auto self = shared_from_this();
    head_->Head(url, pin, left, [self, i](HeadOutcome o) {
      self->Finish(i, std::move(o.error), std::move(o.details));
    });
  }

  // Fills target i's result; later calls for the same target (a start that
  // failed halfway) change nothing.
  void Finish(size_t i, std::string error, std::string details) {
    if (finished_[i]) return;
    finished_[i] = true;
    TestResult& r = results_[i];
    r.ResponseTime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_[i]).count();
    r.Success = error.empty();
    r.Error = std::move(error);
    r.Details = std::move(details);
    if (--remaining_ == 0) {
      // The HEAD client must not be destroyed inside its own callback.
      auto self = shared_from_this();
      asio::post(io_, [self] { self->Close(); });
    }
  }

  // Releases the run's sockets and lookups on the loop, then wakes the caller.
  void Close() {
    guard_.cancel();
    head_.reset();
    lookups_.Cancel();
    wf::MutexLock lock(mu_);
    closed_ = true;
    cv_.NotifyAll();
  }

  asio::io_context& io_;
  // Immutable after construction.
  const std::vector<Target>& targets_;  // the caller's, alive until Wait returns
  const std::chrono::nanoseconds timeout_;
  // Only on the event-loop thread until closed_, then only the caller's.
  asio::steady_timer guard_;
  Lookups lookups_;
  std::unique_ptr<HeadClient> head_;
  std::vector<TestResult> results_;
  std::vector<Clock::time_point> started_;
  std::vector<bool> finished_;
  size_t remaining_;
  bool cancelled_ = false;
  wf::Mutex mu_;
  wf::CondVar cv_;
  bool closed_ WF_GUARDED_BY(mu_) = false;
};

class ManagerImpl : public Manager {
 public:
  ManagerImpl() : work_(io_.get_executor()), thread_([this] { Loop(); }) {}

  ~ManagerImpl() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  TestResponse TestConnectivity(const std::vector<Target>& targets,
                                std::chrono::nanoseconds timeout) override {
    auto run = std::make_shared<Run>(io_, targets, timeout);
    bool shutting_down = false;
    {
      wf::MutexLock lock(mu_);
      shutting_down = shutting_down_;
      runs_.insert(run);
    }
    asio::post(io_, [run, shutting_down] {
      if (shutting_down) return run->Cancel();
      run->Start();
    });
    TestResponse response;
    response.Results = run->Wait();
    {
      wf::MutexLock lock(mu_);
      runs_.erase(run);
    }
    response.Timestamp = std::chrono::system_clock::now();
    response.Summary = Summarize(response.Results);
    return response;
  }

  void Shutdown() override {
    std::vector<std::shared_ptr<Run>> runs;
    {
      wf::MutexLock lock(mu_);
      shutting_down_ = true;
      runs.assign(runs_.begin(), runs_.end());
    }
    for (std::shared_ptr<Run>& run : runs) asio::post(io_, [run] { run->Cancel(); });
  }

 private:
  void Loop() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        // Other requests go on; the one whose handler threw is ended by its
        // run's guard.
        core::Log("connectivity tester: {}", e.what());
      }
    }
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  // The calls in progress, so that Shutdown can reach them. Only inserted,
  // erased and copied under mu_; the runs themselves are driven on the loop.
  wf::Mutex mu_;
  std::set<std::shared_ptr<Run>> runs_ WF_GUARDED_BY(mu_);
  bool shutting_down_ WF_GUARDED_BY(mu_) = false;
};

}  // namespace

std::unique_ptr<Manager> NewManager() {
  internal::InitHeadClients();
  return std::make_unique<ManagerImpl>();
}

}  // namespace wf::nettest
