// Must NOT compile under clang -Werror=thread-safety: `make
// check-thread-safety` compiles it first
// (scripts/check-thread-safety-violation.sh) and requires this unguarded
// read's thread-safety error, and no other error, in clang's output. Keep the
// read on line 9 and the names in the script's expected text in step.
#include "core/mutex.h"

struct Counter {
  wf::Mutex mu_;
  int value_ WF_GUARDED_BY(mu_) = 0;
  int Read() { return value_; }  // no lock held
};

int main() { return Counter().Read(); }
