// A stand-in for the system's network tools (copied as netstat.exe and
// netsh.exe) for the Wine tests, whose own netstat and netsh print nothing
// of use. Each run appends one line to the file named by STANDIN_RECORD:
// the program's base name and its arguments as the system hands them over
// (CommandLineToArgvW), as a JSON array. It then prints, as raw bytes, the
// file STANDIN_DIR\<name>.<key>.out and exits with the number in
// <name>.<key>.exit (0 without one); <key> is the leading arguments up to
// the first holding '=' (at most four) joined by '-', so "netsh interface
// ip show dns name=lo" reads netsh.interface-ip-show-dns.out. Without an
// output file it says so on standard error and exits 9, so a call the
// test did not expect fails visibly.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

std::string Json(const std::string& s) {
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

std::string Env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? Utf8(buf) : std::string();
}

// The program's base name, lower-case, without its extension.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::string name = BaseName(Utf8(module));
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string line = "[" + Json(name);
  std::string key;
  bool keyed = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = Utf8(argv[i]);
    line += "," + Json(arg);
    if (keyed && (arg.find('=') != std::string::npos || i > 4)) keyed = false;
    if (keyed) key += (key.empty() ? "" : "-") + arg;
  }
  line += "]\n";
  if (std::string record = Env(L"STANDIN_RECORD"); !record.empty()) {
    if (FILE* f = _wfopen(Wide(record).c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  const std::string stem = Env(L"STANDIN_DIR") + "\\" + name + "." + key;
  std::string output;
  if (!ReadFile(stem + ".out", &output)) {
    std::fprintf(stderr, "stand-in: no %s.out\n", stem.c_str());
    return 9;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  std::string code;
  return ReadFile(stem + ".exit", &code) ? std::atoi(code.c_str()) : 0;
}
