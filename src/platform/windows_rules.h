// The Windows rules of starting programs, as pure functions so that they are
// tested on every platform: how an argument vector becomes one command line,
// where the executable search looks (PATH and PATHEXT), and how an exit code
// is described (path shapes are core/win_path.h). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wf::platform::windows {

// One argument quoted so that CommandLineToArgvW and the C runtime's parser
// give it back unchanged: left bare when it is non-empty and holds no blank,
// tab, line feed, vertical tab or double quote; otherwise put in double
// quotes, with every backslash run that precedes a quote (or the closing
// quote) doubled and each quote escaped by a backslash.
//   ``           -> `""`        `a b`   -> `"a b"`
//   `a"b`        -> `"a\"b"`    `a\\b`  -> `a\\b` (no quote follows)
//   `c:\dir\ x\` -> `"c:\dir\ x\\"`
std::string QuoteArg(std::string_view arg);

// The command line for `argv` (argv[0] included): the quoted arguments
// joined by single blanks.
std::string CommandLine(const std::vector<std::string>& argv);

// True when `program` is a batch file (.bat or .cmd, in any case, also with
// the trailing dots, blanks or "::$DATA" the system ignores). Windows
// runs one through cmd, which reads the whole command line by its own rules:
// & | < > ^ ( ) act outside double quotes, %NAME% is expanded even inside
// them, and a line break ends the command.
bool IsBatchFile(std::string_view program);

// OK when `arg` can reach a batch file as itself (the file reads it back
// with %~1); otherwise why not: "a batch file cannot be given a double
// quote: it would end cmd's quoting", "... a percent sign: cmd expands it
// even within quotes", "... a line break: cmd would end the command there",
// "... a control character".
Status CheckBatchArgument(std::string_view arg);

// The command line that runs the batch file `script` with `args` (without
// argv[0]) through `cmd` (cmd.exe's path), without AutoRun commands, with
// command extensions on and delayed expansion off, so ! is plain text:
//   "<cmd>" /d /e:on /v:off /s /c ""<script>" arg "a & b" """
// An argument is put in double quotes when it is empty or holds anything but
// ASCII letters and digits, #$*+-./:?@\_ and non-ASCII characters: within
// them cmd's operators and separators are plain text. Errors:
// "argument N: <CheckBatchArgument's reason>", and "the batch file's path
// holds <a double quote | a percent sign>".
Result<std::string> BatchCommandLine(std::string_view cmd, std::string_view script,
                                     const std::vector<std::string>& args);

// The extensions the executable search tries, lower-cased, in order: the
// ';'-separated entries of PATHEXT that begin with a dot; when none does,
// ".com;.exe;.bat;.cmd".
std::vector<std::string> PathExtensions(std::string_view pathext);

// True when the name holds a separator ('\', '/') or a drive colon, so it is
// a path rather than a bare command name.
bool IsPathLike(std::string_view file);

// The files the executable search tries for `file`, in order. For each place
// (the file itself when it is path-like; otherwise each absolute directory,
// as core::winpath::IsAbs says, of the ';'-separated `path_list`, double
// quotes removed): the name as it is when it already has an extension, then
// the name with each extension of `extensions` appended. Relative and empty directories are skipped, so a
// command is never found relative to the working directory.
std::vector<std::string> SearchCandidates(std::string_view file, std::string_view path_list,
                                          const std::vector<std::string>& extensions);

// The text for a non-zero exit code: "exit status 3"; from 65536 up in hex,
// "exit status 0xc000013a". Codes are unsigned 32-bit values.
std::string DescribeExit(uint32_t code);

}  // namespace wf::platform::windows
