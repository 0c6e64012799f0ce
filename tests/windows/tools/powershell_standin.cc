// A stand-in for powershell.exe in the Wine tests of the system routes
// (Wine's own powershell is a stub that prints nothing). It answers by the
// script's WMI class: "uuid" (Win32_ComputerSystemProduct), "disks"
// (Win32_LogicalDisk through Get-CimInstance), "sizes" (Get-WmiObject
// Win32_logicaldisk), "usb" (Win32_PnPEntity), else "other". From the
// folder named by STANDIN_DIR it prints the bytes of <kind>.out (nothing
// when missing) and exits with the number in <kind>.exit (0 when missing),
// so a test changes the answers between requests by writing files. With
// RECORD_FILE set it appends its arguments there, one JSON string per line.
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

bool ReadAll(const std::string& path, std::string* out) {
  FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

std::string Kind(const std::string& script) {
  if (script.find("Win32_ComputerSystemProduct") != std::string::npos) return "uuid";
  if (script.find("Get-CimInstance -ClassName Win32_LogicalDisk") != std::string::npos) {
    return "disks";
  }
  if (script.find("Get-WmiObject Win32_logicaldisk") != std::string::npos) return "sizes";
  if (script.find("Win32_PnPEntity") != std::string::npos) return "usb";
  return "other";
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string record;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = Utf8(argv[i]);
    record += Json(arg) + "\n";
    if (i == argc - 1) script = arg;
  }
  if (std::string file = Env(L"RECORD_FILE"); !file.empty()) {
    if (FILE* f = _wfopen(Wide(file).c_str(), L"ab")) {
      std::fwrite(record.data(), 1, record.size(), f);
      std::fclose(f);
    }
  }
  const std::string dir = Env(L"STANDIN_DIR");
  const std::string kind = Kind(script);
  std::string output;
  if (!dir.empty()) ReadAll(dir + "\\" + kind + ".out", &output);
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  std::string code;
  if (!dir.empty() && ReadAll(dir + "\\" + kind + ".exit", &code)) return std::atoi(code.c_str());
  return 0;
}
