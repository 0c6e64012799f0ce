// Windows path rules as pure functions over UTF-8 text, so the Windows
// build's lexical path handling is tested on any platform. Behaviour follows
// the Windows rules the service's clients expect: both separators accepted,
// backslashes produced, drive letters ("C:") and UNC shares
// ("\\server\share") as volume names.
//
// Thread-safe (no state).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace wf::core::winpath {

// The leading volume name: "C:" for "C:\x" and "C:x", "\\?\C:" for the
// long-path form "\\?\C:\x", "\\server\share" for a UNC path (either
// separator), else "".
std::string_view VolumeName(std::string_view path);

// The shortest lexically equivalent path: separators unified to "\",
// repeated separators, "." and resolvable ".." elements removed, the volume
// name kept. "" gives "."; "C:" gives "C:.".
std::string Clean(std::string_view path);

// The non-empty parts joined with "\" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> parts);

// The directory part, cleaned ("C:\a\b" gives "C:\a", "b" gives ".").
std::string Dir(std::string_view path);

// A drive letter and a separator ("C:\x"), the same behind the long-path
// prefix ("\\?\C:\x", exactly that prefix), or a UNC share
// ("\\server\share"). "\x" (rooted on the current drive) and "C:x"
// (relative to that drive's current directory) are not absolute.
bool IsAbs(std::string_view path);

// A relative path that stays below the directory it is resolved against:
// not empty, no leading separator, no colon (drive-relative paths and
// alternate data streams), no element that is a reserved device name, and
// cleaned neither ".." nor starting with "..\".
bool IsLocal(std::string_view path);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with the superscript
// digits ¹²³), CONIN$, CONOUT$ in any letter case, also with an extension,
// a colon and anything after it, or trailing spaces ("nul.txt", "COM1:",
// "NUL:.txt", "COM1 "): the names Windows opens as devices.
bool IsReservedName(std::string_view element);

// A colon after the drive ("C:\dir\a.txt:evil", "\\?\C:\a::$DATA",
// "\\server\share\a:b"): on NTFS an alternate data stream of the file,
// which Explorer and directory listings do not show; elsewhere a name
// Windows refuses. A path to a regular file has no colon but its drive's.
bool HasColonAfterDrive(std::string_view path);

// Paths into the device namespaces ("\\.\PhysicalDrive0",
// "\\?\GLOBALROOT\...", "\\?\Volume{...}\...", "\\?\UNC\...") or with a
// reserved device name as any element: writing there reaches a device, never
// a regular file. The long-path form of a drive path ("\\?\C:\dir\x") is
// not one: it names the same file as "C:\dir\x", and its elements are
// checked as that path's are.
bool IsDevicePath(std::string_view path);

}  // namespace wf::core::winpath
