// A stand-in for powershell.exe in the Wine tests of the system routes
// (Wine's own powershell is a stub that prints nothing). It answers by the
// script's WMI class: "uuid" (Win32_ComputerSystemProduct), "disks"
// (Win32_LogicalDisk through Get-CimInstance), "sizes" (Get-WmiObject
// Win32_logicaldisk), "usb" (Win32_PnPEntity), else "other". From the
// folder named by STANDIN_DIR it prints the bytes of <kind>.out (nothing
// when missing) and exits with the number in <kind>.exit (0 when missing),
// so a test changes the answers between requests by writing files. With
// RECORD_FILE set it appends its arguments there, one JSON string per line,
// then the value of WRENFOLD_DRIVE_FILTER (the size listing's filter, which
// the service hands over in the environment) as a JSON string, or null
// when the variable is not set.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin.h"

namespace {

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
  standin::BinaryStdout();
  const std::vector<std::string> args = standin::Args();
  std::string record;
  for (const std::string& arg : args) record += standin::Json(arg) + "\n";
  std::string filter;
  record += standin::Env(L"WRENFOLD_DRIVE_FILTER", &filter) ? standin::Json(filter) + "\n" : "null\n";
  if (std::string file = standin::Env(L"RECORD_FILE"); !file.empty()) standin::Append(file, record);
  const std::string dir = standin::Env(L"STANDIN_DIR");
  const std::string kind = Kind(args.empty() ? std::string() : args.back());
  std::string output;
  if (!dir.empty()) standin::ReadAll(dir + "\\" + kind + ".out", &output);
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  std::string code;
  if (!dir.empty() && standin::ReadAll(dir + "\\" + kind + ".exit", &code)) {
    return std::atoi(code.c_str());
  }
  return 0;
}
