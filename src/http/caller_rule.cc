#include "http/caller_rule.h"

#include <fmt/format.h>

namespace wf::http {

LookStep AfterLook(uint32_t pid, int looks) {
  if (pid != 0) return LookStep::kFound;
  return looks < kOwnerLooks ? LookStep::kLookAgain : LookStep::kNoOwner;
}

std::string TokenRestriction(const PeerOwner& owner) {
  if (owner.app_container) return "in an AppContainer";
  if (owner.integrity && *owner.integrity < kMediumIntegrity) {
    return fmt::format("integrity level below medium ({:#06x})", *owner.integrity);
  }
  return "";
}

std::string OwnerText(const PeerOwner& owner) {
  return "user " + owner.user + ", process " + std::to_string(owner.pid);
}

std::string CallerRefusal(const PeerOwner& peer, std::string_view service_user) {
  // LocalSystem's SID, named here rather than by IsSystemUser so the Windows
  // rule is the one tested on every platform.
  const bool ours = (!service_user.empty() && peer.user == service_user) || peer.user == "S-1-5-18";
  if (!ours) return OwnerText(peer);
  std::string restriction = TokenRestriction(peer);
  if (restriction.empty()) return "";
  return OwnerText(peer) + ", " + restriction;
}

}  // namespace wf::http
