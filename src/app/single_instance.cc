#include "app/single_instance.h"

#include "http/caller_rule.h"

namespace wf::app {

InstanceCheck JudgeTcpListener(const std::string& addr, const Result<http::PeerOwner>& owner,
                               std::string_view own_user) {
  const std::string what = "tcp address " + addr;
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
  return {InstanceCheck::kRunning, what + " already in use"};
}

}  // namespace wf::app
