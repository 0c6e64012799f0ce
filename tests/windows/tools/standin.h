// What the Wine tests' stand-in programs share: their arguments as the
// system hands them over (CommandLineToArgvW, the rules every C runtime
// follows), JSON strings to record them in, and the environment and files
// through which a test steers them. Header-only: each stand-in is one .exe.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

namespace standin {

inline std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

inline std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

// `s` as a JSON string, quotes included.
inline std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// False when the variable is not set (an empty value counts as not set,
// as GetEnvironmentVariableW reports it).
inline bool Env(const wchar_t* name, std::string* value) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  const bool set = n > 0 && n < 32768;
  *value = set ? Utf8(buf) : std::string();
  return set;
}

inline std::string Env(const wchar_t* name) {
  std::string value;
  Env(name, &value);
  return value;
}

// Standard output in binary mode: a "\n" stays "\n", not "\r\n".
inline void BinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

// The arguments after the program's own name.
inline std::vector<std::string> Args() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  return args;
}

// Appends `data` to the file at `path` (UTF-8); does nothing when it cannot
// be opened.
inline void Append(const std::string& path, const std::string& data) {
  if (FILE* f = _wfopen(Wide(path).c_str(), L"ab")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

// Appends the bytes of the file at `path` to `out`; false when it cannot be
// opened.
inline bool ReadAll(const std::string& path, std::string* out) {
  FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

}  // namespace standin
