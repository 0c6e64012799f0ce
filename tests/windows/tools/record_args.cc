// A recording stand-in for the Wine tests: prints its arguments as the
// system hands them over (CommandLineToArgvW, the rules every C runtime
// follows), one JSON string per line on standard output, then the value of
// WRENFOLD_KILL_NAME when set. With RECORD_FILE set the same lines go to
// that file instead. Exits with RECORD_EXIT (default 0).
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

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

std::string Env(const wchar_t* name, bool* set) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  *set = n > 0 && n < 32768;
  return *set ? Utf8(buf) : std::string();
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string out;
  for (int i = 1; i < argc; ++i) out += "arg " + Json(Utf8(argv[i])) + "\n";
  bool set = false;
  std::string name = Env(L"WRENFOLD_KILL_NAME", &set);
  if (set) out += "name " + Json(name) + "\n";
  std::string file = Env(L"RECORD_FILE", &set);
  FILE* f = set ? _wfopen(Wide(file).c_str(), L"ab") : stdout;
  if (f != nullptr) {
    std::fwrite(out.data(), 1, out.size(), f);
    if (f != stdout) std::fclose(f);
  }
  std::fflush(stdout);
  std::string code = Env(L"RECORD_EXIT", &set);
  return set ? std::atoi(code.c_str()) : 0;
}
