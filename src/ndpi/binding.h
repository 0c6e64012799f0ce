// Owning handles over one nDPI detection module and its flow states.
//
// Module owns a detection module with every protocol enabled; Flow owns one
// flow state. Both close what they own when destroyed (or earlier through
// Close) and are move-only.
//
// Thread safety: none. A Module, and every Flow used with it, must be used by
// one thread at a time; nDPI keeps the packet being processed inside the
// module, so two ProcessPacket calls on one module must never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

struct ndpi_detection_module_struct;
struct ndpi_flow_struct;

namespace wf::ndpi {

// Fixed errors.
extern const Error kErrInitModule;  // "ndpi_init_detection_module failed"
extern const Error kErrAllocFlow;   // "alloc ndpi_flow_struct failed"

// One flow's state: live (nDPI may use it), packed (kept in a fraction of
// its size while nDPI is not using it) or closed.
class Flow {
 public:
  Flow() = default;
  explicit Flow(ndpi_flow_struct* ptr) : ptr_(ptr) {}
  Flow(Flow&& other) noexcept : ptr_(other.ptr_), packed_(other.packed_) {
    other.ptr_ = nullptr;
    other.packed_ = nullptr;
  }
  Flow& operator=(Flow&& other) noexcept;
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  ~Flow() { Close(); }

  // Releases the flow state, packed or not; no-op when already closed.
  void Close();
  // The live state; nullptr while packed or closed.
  ndpi_flow_struct* ptr() const { return ptr_; }
  bool packed() const { return packed_ != nullptr; }

  // Packs a live state; afterwards ptr() is nullptr until Unpack. False when
  // there was nothing to pack or no memory for it (the state stays live).
  bool Pack();
  // Makes a packed state live again, with the same contents (a different
  // address). True when the state is live afterwards; false when closed, or
  // when there was no memory (the state stays packed).
  bool Unpack();
  // Bytes held by the packed form (0 unless packed).
  size_t PackedSize() const;

 private:
  ndpi_flow_struct* ptr_ = nullptr;
  uint32_t* packed_ = nullptr;  // only while ptr_ is nullptr
};

class Module {
 public:
  Module() = default;
  explicit Module(ndpi_detection_module_struct* ptr) : ptr_(ptr) {}
  Module(Module&& other) noexcept
      : ptr_(other.ptr_),
        last_protocols_(other.last_protocols_),
        last_name_(std::move(other.last_name_)) {
    other.ptr_ = nullptr;
  }
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { Close(); }

  // Releases the module; no-op when already closed.
  void Close();
  ndpi_detection_module_struct* ptr() const { return ptr_; }

  // Feeds one IP packet (starting at the IP header) to nDPI on `flow` and
  // gives nDPI's protocol name for the flow, e.g. "TLS.Google" or "DNS".
  // Empty when a handle is closed or the flow packed, `data` is empty, or
  // nDPI has no name
  // ("Unknown" in any case counts as none). `length` is what nDPI is told;
  // `time_ms` the packet time in milliseconds since the Unix epoch.
  std::string ProcessPacket(Flow* flow, std::span<const uint8_t> data, uint16_t length,
                            uint64_t time_ms);

  // The server name nDPI found for the flow (TLS SNI, HTTP Host, DNS query
  // name...), or empty.
  std::string GetFlowHostServerName(const Flow* flow) const;

  // How nDPI will answer a flow's later packets.
  enum class Outlook {
    kLive,    // the next packet is dissected: anything may change
    kFrozen,  // the next `frozen_packets` packets get `later_name` and the
              // same host without being looked at; dissection then resumes
    kFinal,   // every later packet gets `later_name` and the same host
  };

  // What one packet teaches nDPI about its flow: ProcessPacket's name and
  // GetFlowHostServerName's host after it, and how nDPI will answer the
  // flow's later packets. For kFrozen the caller may skip those packets and
  // must call PassFrozen with their number before handing nDPI the next
  // one; for kFinal it may close the flow's state.
  struct Verdict {
    std::string name;
    std::string host;
    Outlook outlook = Outlook::kLive;
    uint32_t frozen_packets = 0;  // kFrozen only
    std::string later_name;       // kFrozen and kFinal only
  };
  Verdict Classify(Flow* flow, std::span<const uint8_t> data, uint16_t length, uint64_t time_ms);

  // Brings `flow` to where `packets` frozen packets would have left it.
  void PassFrozen(Flow* flow, uint32_t packets);

 private:
  // nDPI's name for a protocol pair, empty for none.
  const std::string& NameOf(uint16_t master_protocol, uint16_t app_protocol);

  ndpi_detection_module_struct* ptr_ = nullptr;
  // The name of the protocol pair named last: consecutive packets mostly
  // repeat it, and formatting a name costs more than the lookup.
  uint32_t last_protocols_ = UINT32_MAX;
  std::string last_name_;
};

// A module with every protocol enabled, or kErrInitModule.
[[nodiscard]] Result<Module> NewModule();
// A zero-filled flow state, or kErrAllocFlow.
[[nodiscard]] Result<Flow> NewFlow();

}  // namespace wf::ndpi
