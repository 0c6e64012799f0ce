// The platform-neutral part of the single-instance check (the probing itself
// is single_instance_<os>.cc).
#include "app/single_instance.h"

#include "http/caller_rule.h"

namespace wf::app {

std::string TcpAddressText(const std::string& addr) { return "tcp address " + addr; }

InstanceCheck AlreadyInUse(const std::string& what) {
  return {InstanceCheck::kRunning, what + " already in use"};
}

InstanceCheck JudgeTcpListener(const std::string& addr, const Result<http::PeerOwner>& owner,
                               std::string_view own_user) {
  const std::string what = TcpAddressText(addr);
  if (!owner.ok()) {
    return {InstanceCheck::kOtherUser, what + " is held by an unknown user: " + owner.error().text()};
  }
  std::string who = http::OwnerText(*owner);
  if (own_user.empty() || owner->user != own_user) {
    return {InstanceCheck::kOtherUser, what + " is held by " + who};
  }
  // A sandboxed process of our user is not our service, which never runs so.
  if (std::string restriction = http::TokenRestriction(*owner); !restriction.empty()) {
    return {InstanceCheck::kOtherUser, what + " is held by " + who + ", " + restriction};
  }
  return AlreadyInUse(what);
}

}  // namespace wf::app
