// The one wildcard match of names: kill by name matches process names with
// the shell's wildcards, the adapter check matches interface names with SQL
// LIKE's. Both compare characters (UTF-8 code points) without regard to
// ASCII letter case. Pure and thread-safe.
#pragma once

#include <string_view>

namespace wf::input {

// The two characters that are wildcards in a pattern; every other character
// of a pattern stands for itself (there is no escape character).
struct Wildcards {
  char any_run;  // any run of characters, also none
  char one;      // exactly one character
};
inline constexpr Wildcards kShellWildcards{'*', '?'};
inline constexpr Wildcards kLikeWildcards{'%', '_'};

// True when all of `text` matches `pattern`. Characters are UTF-8 code
// points; a byte that does not begin a valid sequence stands for itself
// alone. Linear in practice (greedy, backtracking only to the last run
// wildcard), O(n*m) at worst, and allocates nothing.
//   MatchWildcard("Google-CHROME", "*chrome*", kShellWildcards) == true
//   MatchWildcard("TAP-Win", "%TAP-Windows%", kLikeWildcards) == false
bool MatchWildcard(std::string_view text, std::string_view pattern, Wildcards wildcards);

}  // namespace wf::input
