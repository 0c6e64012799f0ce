// Refuses a second instance: asks whether something already accepts
// connections at the listen address, and whose it is.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "http/peer_cred.h"

namespace wf::app {

struct InstanceCheck {
  enum Kind {
    kFree,       // nothing answers; a stale socket file was removed
    kRunning,    // our own user's service answers: "... already in use"
    kOtherUser,  // another user's process answers (or its owner is unknown)
  };
  Kind kind = kFree;
  std::string text;
};

// TCP address: connects (500 ms limit); accepted by a process of our own
// uid gives kRunning "tcp address <addr> already in use". Socket path: the
// same with "unix socket <path> already in use"; otherwise a stale file (or
// symlink) of ours at the path is removed. A listener of another uid gives
// kOtherUser "unix socket <path> is held by uid <n>" (or "... by an unknown
// user: <why>"), so the caller never takes a squatter for its own running
// instance; so does a stale file or symlink owned by another uid, which is
// left in place.
//
// Windows (TCP only): the owner of the listening socket the probe reached is
// found in the table the caller check reads (http/peer_cred.h,
// LookUpListener), and JudgeTcpListener decides.
InstanceCheck EnsureSingleInstance(const std::string& addr);

// The wording both platform halves share (single_instance.cc): what a TCP
// listen address is called ("tcp address <addr>"), and the answer when our
// own instance holds `what` (kRunning "<what> already in use").
std::string TcpAddressText(const std::string& addr);
InstanceCheck AlreadyInUse(const std::string& what);

// Whose the listener at TCP address `addr` is, given its owner (or why it
// could not be found) and our own user
// (Windows terms, http/caller_rule.h): an unrestricted process of our own
// user is our instance, kRunning "tcp address <addr> already in use";
// anything else is a squatter, kOtherUser "tcp address <addr> is held by
// user S-1-5-21-0-0-0-1001, process 300" (a restricted process of our user
// with its restriction after it), and so is an owner that cannot be found,
// "tcp address <addr> is held by an unknown user: <why>". Pure.
InstanceCheck JudgeTcpListener(const std::string& addr, const Result<http::PeerOwner>& owner,
                               std::string_view own_user);

}  // namespace wf::app
