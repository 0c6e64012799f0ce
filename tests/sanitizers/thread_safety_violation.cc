// Must NOT compile under clang -Werror=thread-safety: `make
// check-thread-safety` compiles it first to prove the check catches an
// unguarded read.
#include "core/mutex.h"

struct Counter {
  wf::Mutex mu_;
  int value_ WF_GUARDED_BY(mu_) = 0;
  int Read() { return value_; }  // no lock held
};

int main() { return Counter().Read(); }
