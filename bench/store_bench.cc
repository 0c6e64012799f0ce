// Engine side of bench/store.sh: SetPath, GetPath and ArrayPush through
// wf::store::Store on the same data and operation counts as
// bench/peers/store_peer.c.
//
// usage: wf_store_bench DIR DOCS WRITE_OPS READ_OPS
// prints: "SetPath <ops/s>", "GetPath <ops/s>", "ArrayPush <ops/s>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"
#include "store/store.h"

namespace {

using wf::json::Value;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The same ~1 KB document as the peer.
Value MakeDoc(int i) {
  Value doc = Value::object();
  doc["id"] = i;
  doc["list"] = Value::array();
  doc["profile"] = {{"counter", 0}, {"email", "user" + std::to_string(i) + "@example.com"},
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

  double t0 = Now();
  for (int i = 0; i < write_ops; ++i) {
    if (auto s = store.SetPath("doc" + std::to_string(i % docs), "profile.counter", Value(i)); !s.ok()) {
      Die(s.error());
    }
  }
  double set_rate = write_ops / (Now() - t0);

  t0 = Now();
  size_t total = 0;
  for (int i = 0; i < read_ops; ++i) {
    auto v = store.GetPath("doc" + std::to_string(i % docs), "profile.name");
    if (!v.ok()) Die(v.error());
    total += v->get_ref<const std::string&>().size();
  }
  double get_rate = read_ops / (Now() - t0);

  t0 = Now();
  for (int i = 0; i < write_ops; ++i) {
    if (auto s = store.ArrayPush("doc" + std::to_string(i % docs), "list", Value(i)); !s.ok()) {
      Die(s.error());
    }
  }
  double push_rate = write_ops / (Now() - t0);

  std::printf("SetPath %.0f\nGetPath %.0f\nArrayPush %.0f\n", set_rate, get_rate, push_rate);
  if (auto s = store.Close(); !s.ok()) Die(s.error());
  return total == 0 ? 1 : 0;
}
