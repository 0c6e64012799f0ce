// A recording stand-in for the Wine tests: prints its arguments as the
// system hands them over (CommandLineToArgvW, the rules every C runtime
// follows), one JSON string per line on standard output, then the value of
// WRENFOLD_KILL_NAME when set. With RECORD_FILE set the same lines go to
// that file instead. Exits with RECORD_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin.h"

int main() {
  standin::BinaryStdout();
  std::string out;
  for (const std::string& arg : standin::Args()) out += "arg " + standin::Json(arg) + "\n";
  if (std::string name; standin::Env(L"WRENFOLD_KILL_NAME", &name)) {
    out += "name " + standin::Json(name) + "\n";
  }
  if (std::string file; standin::Env(L"RECORD_FILE", &file)) {
    standin::Append(file, out);
  } else {
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  std::string code;
  return standin::Env(L"RECORD_EXIT", &code) ? std::atoi(code.c_str()) : 0;
}
