// Command-line flags of the service.
//
// A flag is written with one or two dashes, its value as the next argument or
// after "="; a boolean flag needs no value. Parsing stops at the first
// argument that is not a flag (a lone "--" is consumed and stops it too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wf::app {

struct Flags {
  int64_t port = 7121;
  std::string name = "tolvenmark";
  std::string install;
  std::string listen = "auto";
  // Log rotation: the size in megabytes at which the log file is rotated
  // (0: never) and how many old files are kept.
  int64_t log_size_mb = 10;
  int64_t log_keep = 3;
  bool help = false;
};

struct ParseOutcome {
  enum Kind { kOk, kHelpListing, kError } kind = kOk;
  Flags flags;
  std::string error;  // for kError: names the flag, e.g. "flag provided but not defined: -x"
};

ParseOutcome ParseFlags(const std::vector<std::string>& args);

// The parser's own listing of every flag with its help text.
std::string FlagListing(const std::string& program);

// The usage text printed for -help.
std::string UsageText(const std::string& program);

}  // namespace wf::app
