/*
 * Wraps the C glue calls in owning handles. A Flow holds either a live nDPI state or its packed
 * words, and Pack and Unpack move it between the two; Close frees whichever it holds. Module feeds
 * packets through the glue, and turns the resulting protocol pairs into names through a one-entry
 * cache shared by ProcessPacket and Classify. Classify then asks the glue how later packets will
 * be answered. NewModule and NewFlow turn a failed allocation into a fixed Error.
 */
#include "ndpi/binding.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ndpi/glue.h"

namespace wf::ndpi {

const Error kErrInitModule("ndpi_init_detection_module failed");
const Error kErrAllocFlow("alloc ndpi_flow_struct failed");

namespace {

// Any letter case of "Unknown" counts as no name.
bool IsUnknown(const char* name) { return strcasecmp(name, "Unknown") == 0; }
bool IsUnknown(const std::string& name) { return IsUnknown(name.c_str()); }

// Same size as the buffer the allocating glue call uses.
constexpr uint32_t kNameBufferSize = 128;

}  // namespace

Flow& Flow::operator=(Flow&& other) noexcept {
  if (this != &other) {
    // Frees what this handle owned before taking over; a self-move is skipped, or the state taken
    // would already be freed.
    Close();
    ptr_ = other.ptr_;
    packed_ = other.packed_;
    other.ptr_ = nullptr;
    other.packed_ = nullptr;
  }
  return *this;
}

void Flow::Close() {
  if (ptr_ != nullptr) bind_ndpi_free_flow(ptr_);
  if (packed_ != nullptr) bind_ndpi_free_packed_flow(packed_);
  ptr_ = nullptr;
  packed_ = nullptr;
}

bool Flow::Pack() {
  if (ptr_ == nullptr) return false;
  // On failure the glue leaves the flow as it was, so ptr_ stays live; on success it has freed the
  // struct, so ptr_ must be cleared.
  uint32_t* packed = bind_ndpi_pack_flow(ptr_);
  if (packed == nullptr) return false;
  packed_ = packed;
  ptr_ = nullptr;
  return true;
}

bool Flow::Unpack() {
  // Not packed: true only when the state is live, false when closed.
  if (packed_ == nullptr) return ptr_ != nullptr;
  ndpi_flow_struct* ptr = bind_ndpi_unpack_flow(packed_);
  if (ptr == nullptr) return false;
  // The glue keeps `packed` intact until the unpack succeeds, so a failure leaves the state
  // packed.
  std::free(packed_);
  packed_ = nullptr;
  ptr_ = ptr;
  return true;
}

size_t Flow::PackedSize() const { return bind_ndpi_packed_size(packed_); }

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Close();
    ptr_ = other.ptr_;
    other.ptr_ = nullptr;
    last_protocols_ = other.last_protocols_;
    last_name_ = std::move(other.last_name_);
  }
  return *this;
}

void Module::Close() {
  if (ptr_ == nullptr) return;
  bind_ndpi_free_module(ptr_);
  ptr_ = nullptr;
}

std::string Module::ProcessPacket(Flow* flow, std::span<const uint8_t> data, uint16_t length,
                                  uint64_t time_ms) {
  if (ptr_ == nullptr || flow == nullptr || flow->ptr() == nullptr || data.empty()) return {};
  ndpi_protocol proto = bind_ndpi_process(ptr_, flow->ptr(), data.data(), length, time_ms);
  return NameOf(proto.master_protocol, proto.app_protocol);
}

const std::string& Module::NameOf(uint16_t master_protocol, uint16_t app_protocol) {
  // Both 16-bit ids form one key, e.g. master 7 and app 91 give 0x0007005B.
  uint32_t protocols = (uint32_t{master_protocol} << 16) | app_protocol;
  if (protocols != last_protocols_) {
    ndpi_protocol proto{};
    proto.master_protocol = master_protocol;
    proto.app_protocol = app_protocol;
    char name[kNameBufferSize];
    bind_ndpi_proto_name(ptr_, proto, name, sizeof(name));
    // The returned reference stays valid until the next NameOf; ProcessPacket copies it.
    last_name_ = name[0] == 0 || IsUnknown(name) ? std::string() : std::string(name);
    last_protocols_ = protocols;
  }
  return last_name_;
}

Module::Verdict Module::Classify(Flow* flow, std::span<const uint8_t> data, uint16_t length,
                                 uint64_t time_ms) {
  Verdict v;
  v.name = ProcessPacket(flow, data, length, time_ms);
  v.host = GetFlowHostServerName(flow);
  // Same guards under which ProcessPacket returned empty; the outlook then stays kLive.
  if (ptr_ == nullptr || flow == nullptr || flow->ptr() == nullptr || data.empty()) return v;
  ndpi_protocol answer{};
  int outlook = bind_ndpi_outlook(ptr_, flow->ptr(), &v.frozen_packets, &answer);
  if (outlook != BIND_OUTLOOK_LIVE) {
    v.outlook = outlook == BIND_OUTLOOK_FINAL ? Outlook::kFinal : Outlook::kFrozen;
    v.later_name = NameOf(answer.master_protocol, answer.app_protocol);
  }
  // The caller closes a final flow's state; a flow that lives on keeps only
  // buffers that hold data.
  if (v.outlook != Outlook::kFinal) bind_ndpi_release_idle_buffers(flow->ptr());
  return v;
}

void Module::PassFrozen(Flow* flow, uint32_t packets) {
  // While packed or closed, ptr() is nullptr, which the glue ignores.
  if (flow != nullptr) bind_ndpi_pass_frozen(flow->ptr(), packets);
}

std::string Module::GetFlowHostServerName(const Flow* flow) const {
  if (ptr_ == nullptr || flow == nullptr || flow->ptr() == nullptr) return {};
  size_t length = 0;
  const char* name = bind_ndpi_host_server_name(flow->ptr(), &length);
  // The glue bounds the length by the fixed array, so this never reads past it.
  std::string host(name, length);
  if (IsUnknown(host)) return {};
  return host;
}

Result<Module> NewModule() {
  ndpi_detection_module_struct* ptr = bind_ndpi_init_all();
  if (ptr == nullptr) return kErrInitModule;
  return Module(ptr);
}

Result<Flow> NewFlow() {
  ndpi_flow_struct* ptr = bind_ndpi_new_flow();
  if (ptr == nullptr) return kErrAllocFlow;
  return Flow(ptr);
}

}  // namespace wf::ndpi
