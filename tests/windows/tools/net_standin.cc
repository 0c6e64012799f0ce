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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin.h"

namespace {

// The program's base name, lower-case, without its extension.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace

int main() {
  standin::BinaryStdout();
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::string name = BaseName(standin::Utf8(module));
  const std::vector<std::string> args = standin::Args();
  std::string line = "[" + standin::Json(name);
  std::string key;
  bool keyed = true;
  for (size_t i = 0; i < args.size(); ++i) {
    line += "," + standin::Json(args[i]);
    if (keyed && (args[i].find('=') != std::string::npos || i >= 4)) keyed = false;
    if (keyed) key += (key.empty() ? "" : "-") + args[i];
  }
  line += "]\n";
  if (std::string record = standin::Env(L"STANDIN_RECORD"); !record.empty()) {
    standin::Append(record, line);
  }
  const std::string stem = standin::Env(L"STANDIN_DIR") + "\\" + name + "." + key;
  std::string output;
  if (!standin::ReadAll(stem + ".out", &output)) {
    std::fprintf(stderr, "stand-in: no %s.out\n", stem.c_str());
    return 9;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  std::string code;
  return standin::ReadAll(stem + ".exit", &code) ? std::atoi(code.c_str()) : 0;
}
