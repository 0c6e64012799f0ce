// The records the collectors produce and their JSON form.
//
// Keys are written in the declared order below, every key always (except
// where a field is optional and says so). Lists that stay empty are written
// as JSON null, because the client expects a list built by appending.
// Pure value types and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace wf::system {

struct SystemInfoData {
  std::string hostname;
  std::string distro;
  std::string platform;
  std::string kernel;
  std::string arch;
  std::string release;
  std::string build;
  uint64_t uptime = 0;    // seconds
  uint64_t freemem = 0;   // bytes
  uint64_t totalmem = 0;  // bytes
  std::string cpu_manufacturer;
  int32_t cpu_core = 0;
  int64_t cpu_physical_cores = 0;
  double speed = 0;  // GHz
};

struct CPUInfoData {
  double cpu_usage = 0;     // percent
  double total_memory = 0;  // decimal GB
  double used_memory = 0;
  double free_memory = 0;
  double memory_usage = 0;  // percent
};

struct SystemUuidData {
  std::string uuid;
  std::string platform;
};

struct ProcessInfo {
  int32_t pid = 0;
  std::string name;
  std::string user;
  std::string command;
  double cpu_percent = 0;
  float mem_percent = 0;  // written in the shortest single-precision form
};

struct PortConnection {
  std::string protocol;
  std::string local_addr;
  uint32_t local_port = 0;
  std::string remote_addr;
  uint32_t remote_port = 0;
  std::string status;
  int32_t pid = 0;
  std::string process;  // key left out when empty
};

struct NetworkStatsData {
  std::string iface;
  std::string operstate;
  uint64_t rx_bytes = 0;
  uint64_t rx_dropped = 0;
  uint64_t rx_errors = 0;
  uint64_t tx_bytes = 0;
  uint64_t tx_dropped = 0;
  uint64_t tx_errors = 0;
};

struct BlockDevice {
  std::string name;
  std::string type = "disk";
  int64_t size = 0;
  std::string fs_type;
  std::string mount;
  std::string uuid;
  std::string label;
  std::string model;
  std::string serial;
  bool removable = false;
  std::string physical;
  std::string protocol;
  std::string group;
  std::string device;
};

struct FsSize {
  std::string fs;
  std::string type;
  int64_t size = 0;
  int64_t used = 0;
  int64_t available = 0;
  double use = 0;
  std::string mount;
  std::optional<bool> rw;  // key left out when absent
};

struct UsbDevice {
  std::optional<int64_t> bus;  // null when absent
  std::optional<std::string> device_id;
  std::string id;
  std::string name;
  std::string type;
  std::optional<bool> removable;
  std::string vendor;
  std::string manufacturer;
  std::string max_power;
  std::string serial_number;
};

void Write(json::Writer& w, const SystemInfoData& v);
void Write(json::Writer& w, const CPUInfoData& v);
void Write(json::Writer& w, const SystemUuidData& v);
void Write(json::Writer& w, const ProcessInfo& v);
void Write(json::Writer& w, const PortConnection& v);
void Write(json::Writer& w, const NetworkStatsData& v);
void Write(json::Writer& w, const BlockDevice& v);
void Write(json::Writer& w, const FsSize& v);
void Write(json::Writer& w, const UsbDevice& v);

// One record as JSON text.
template <typename T>
std::string Encode(const T& record) {
  json::Writer w;
  Write(w, record);
  return w.Take();
}

// A list as a JSON array, or "null" when it is empty.
template <typename T>
std::string EncodeList(const std::vector<T>& records) {
  if (records.empty()) return "null";
  json::Writer w;
  w.BeginArray();
  for (const T& r : records) Write(w, r);
  w.EndArray();
  return w.Take();
}

// The shortest decimal text that reads back as the same single-precision
// float ("0.1" for 0.1f, not the widened double's digits).
std::string FormatFloat32(float v);

}  // namespace wf::system
