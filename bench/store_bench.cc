// Engine side of bench/store.sh: SetPath, GetPath and ArrayPush through
// wf::store::Store on the same data and operation counts as
// bench/peers/store_peer.c.
//
// usage: wf_store_bench DIR DOCS WRITE_OPS READ_OPS
// prints one line per operation: "<op> <ops per wall second> <ops per CPU
// second>" for SetPath, GetPath, ArrayPush.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"
#include "store/store.h"

namespace {

using wf::json::Value;

double ClockS(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Wall-clock and CPU-time rates of one phase, as the peer measures them.
struct Timer {
  double wall = ClockS(CLOCK_MONOTONIC);
  double cpu = ClockS(CLOCK_PROCESS_CPUTIME_ID);
  void Report(const char* op, int n) const {
    std::printf("%s %.0f %.0f\n", op, n / (ClockS(CLOCK_MONOTONIC) - wall),
                n / (ClockS(CLOCK_PROCESS_CPUTIME_ID) - cpu));
  }
};

// The same ~1 KB document as the peer.
Value MakeDoc(int i) {
  Value doc = Value::object();
  doc["id"] = i;
  doc["list"] = Value::array();
  doc["profile"] = {{"counter", 0},
                    {"email", "user" + std::to_string(i) + "@example.com"},
                    {"name", "User " + std::to_string(i)}};
  doc["payload"] = std::string(800, 'x');
  doc["tags"] = {"alpha", "beta", "gamma"};
  return doc;
}

[[noreturn]] void Die(const wf::Error& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DIR DOCS WRITE_OPS READ_OPS\n", argv[0]);
    return 2;
  }
  int docs = std::atoi(argv[2]), write_ops = std::atoi(argv[3]), read_ops = std::atoi(argv[4]);
  auto opened = wf::store::NewStore(argv[1]);
  if (!opened.ok()) Die(opened.error());
  wf::store::Store& store = **opened;

  for (int i = 0; i < docs; ++i) {
    if (auto s = store.ReplaceStore("doc" + std::to_string(i), MakeDoc(i)); !s.ok()) Die(s.error());
  }

  Timer timer;
  for (int i = 0; i < write_ops; ++i) {
    if (auto s = store.SetPath("doc" + std::to_string(i % docs), "profile.counter", Value(i));
        !s.ok()) {
      Die(s.error());
    }
  }
  timer.Report("SetPath", write_ops);

  timer = Timer();
  size_t total = 0;
  for (int i = 0; i < read_ops; ++i) {
    auto v = store.GetPath("doc" + std::to_string(i % docs), "profile.name");
    if (!v.ok()) Die(v.error());
    total += v->get_ref<const std::string&>().size();
  }
  timer.Report("GetPath", read_ops);

  timer = Timer();
  for (int i = 0; i < write_ops; ++i) {
    if (auto s = store.ArrayPush("doc" + std::to_string(i % docs), "list", Value(i)); !s.ok()) {
      Die(s.error());
    }
  }
  timer.Report("ArrayPush", write_ops);
  if (auto s = store.Close(); !s.ok()) Die(s.error());
  return total == 0 ? 1 : 0;
}
