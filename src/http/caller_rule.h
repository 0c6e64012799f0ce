// The Windows caller check's decisions, apart from the calls that read the
// system's connection table and access tokens (http/peer_cred_windows.cc),
// so that they build and are tested on every platform.
//
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/peer_cred.h"

namespace wf::http {

// How many times the connection table is read for an end that shows no
// owner before the caller is refused, and the pause between two reads: under
// Wine the table's owners are worked out from the processes' descriptors,
// which lags behind a fresh connection on a busy machine.
inline constexpr int kOwnerLooks = 3;
inline constexpr std::chrono::milliseconds kOwnerLookPause{20};

enum class LookStep {
  kFound,      // a process holds the end: read its token next
  kLookAgain,  // none yet: read the table again after kOwnerLookPause
  kNoOwner,    // none after kOwnerLooks reads: refused
};

// What follows look number `looks` (from 1) that found `pid` holding the
// client's end (0: no process does, as for a Linux process's socket under
// Wine).
LookStep AfterLook(uint32_t pid, int looks);

// The lowest integrity level that may call: medium, the level of a user's
// ordinary processes. Low is a browser's sandbox, untrusted below it.
inline constexpr uint32_t kMediumIntegrity = 0x2000;

// Why a token of the right user may still not call, or "" when it may: an
// AppContainer ("in an AppContainer") or an integrity level below medium
// ("integrity level below medium (0x1000)"). A token without integrity
// levels (Linux) is not restricted.
std::string TokenRestriction(const PeerOwner& owner);

// Who a Windows owner is, for log lines: "user S-1-5-21-0-0-0-1001, process 300".
std::string OwnerText(const PeerOwner& owner);

// The verdict on a Windows caller whose process and token were read: ""
// when it is served (a token of the service's user, or LocalSystem, that is
// not restricted); otherwise who it is, for the 403's log line: the
// OwnerText of another user ("user S-1-5-21-0-0-0-1001, process 300"), and
// for a restricted token the restriction after it ("user ..., process 300,
// in an AppContainer"). An empty `service_user` (the service could not read
// its own) matches nobody.
std::string CallerRefusal(const PeerOwner& peer, std::string_view service_user);

}  // namespace wf::http
