// Refuses a second instance: asks whether something already accepts
// connections at the listen address, and whose it is.
#pragma once

#include <string>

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
InstanceCheck EnsureSingleInstance(const std::string& addr);

// The wording both platform halves share (single_instance.cc): what a TCP
// listen address is called ("tcp address <addr>"), and the answer when our
// own instance holds `what` (kRunning "<what> already in use").
std::string TcpAddressText(const std::string& addr);
InstanceCheck AlreadyInUse(const std::string& what);

}  // namespace wf::app
