/*
 * Runs one io_context on a thread of its own and sweeps its sessions' deadlines from a timer that
 * arms itself again after each sweep.
 */
#include "http/internal/io_thread.h"

namespace wf::http::internal {

IoThread::IoThread(Clock::duration sweep_every) : sweep_every_(sweep_every) {}

IoThread::~IoThread() {
  Stop();
  Join();
}

void IoThread::Start() {
  ArmSweep();
  thread_ = std::thread([this] { ioc_.run(); });
}

void IoThread::Stop() {
  work_.reset();
  ioc_.stop();
}

void IoThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void IoThread::Sweep(Clock::time_point now) {
  for (auto& s : sessions_.Live()) s->CloseIfExpired(now);
}

void IoThread::ArmSweep() {
  sweep_timer_.expires_after(sweep_every_);
  // A failed wait ends the chain of sweeps; otherwise each sweep arms the next one.
  sweep_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    Sweep(Clock::now());
    ArmSweep();
  });
}

}  // namespace wf::http::internal
