// Host extraction (TLS server name, HTTP Host header, CONNECT target) on
// arbitrary payloads. Every result must be a view into the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "capture/host_extract.h"

namespace {

void CheckInside(std::string_view part, const uint8_t* data, size_t size, const char* what) {
  if (part.empty()) return;
  const auto* p = reinterpret_cast<const uint8_t*>(part.data());
  if (p < data || p + part.size() > data + size) {
    std::fprintf(stderr, "%s result lies outside the input\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::capture;
  std::span<const uint8_t> bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckInside(ParseTlsClientHello(bytes), data, size, "ParseTlsClientHello");
  CheckInside(FindSniInTlsData(bytes), data, size, "FindSniInTlsData");
  CheckInside(ParseHttpHostHeader(text), data, size, "ParseHttpHostHeader");
  CheckInside(ParseConnectHost(text), data, size, "ParseConnectHost");
  return 0;
}
