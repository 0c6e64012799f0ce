/*
 * Turns the collectors' record structs into JSON through a json::Writer. Each Write overload opens
 * an object, emits its fields under fixed keys in declaration order, and closes it; the header's
 * Encode and EncodeList templates reach the right overload by the record's type. Optional fields
 * either write null or drop their key, depending on the record. The single-precision memory
 * percentage goes through FormatFloat32 and is spliced in as raw text, so it keeps float digits
 * rather than widened double ones.
 */
#include "system/records.h"

#include <charconv>
#include <cmath>

namespace wf::system {
namespace {

// An optional field: its value, or null when absent.
void Optional(json::Writer& w, const std::optional<std::string>& v) { v ? w.String(*v) : w.Null(); }
// The int and bool forms mirror the string one. The std::optional element type picks the overload,
// so a field's declared type decides whether Int, Bool or String is written.
void Optional(json::Writer& w, const std::optional<int64_t>& v) { v ? w.Int(*v) : w.Null(); }
void Optional(json::Writer& w, const std::optional<bool>& v) { v ? w.Bool(*v) : w.Null(); }

}  // namespace

// Passing the float itself, not a double, to std::to_chars with a format but no precision yields
// the shortest float round-trip digits.
std::string FormatFloat32(float v) {
  // NaN and the infinities have no JSON number form, so they become the literal null, which the
  // caller's Raw writes unchanged.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const float mag = std::fabs(v);
  // Plain decimals in the usual range, exponent form outside it, as the
  // double writer does.
  const auto fmt = (mag == 0 || (mag >= 1e-6f && mag < 1e21f)) ? std::chars_format::fixed
                                                               : std::chars_format::scientific;
  // The longest result here is a few dozen characters at most (21 integer digits just under 1e21
  // in fixed form), well inside 64 bytes; end marks where the text stops.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, end);
}

// Uptime and memory are written unsigned and the core counts signed; each key's Writer call
// follows its field's C++ type.
void Write(json::Writer& w, const SystemInfoData& v) {
  w.BeginObject();
  w.Key("hostname").String(v.hostname);
  w.Key("distro").String(v.distro);
  w.Key("platform").String(v.platform);
  w.Key("kernel").String(v.kernel);
  w.Key("arch").String(v.arch);
  w.Key("release").String(v.release);
  w.Key("build").String(v.build);
  w.Key("uptime").Uint(v.uptime);
  w.Key("freemem").Uint(v.freemem);
  w.Key("totalmem").Uint(v.totalmem);
  w.Key("cpuManufacturer").String(v.cpu_manufacturer);
  w.Key("cpuCore").Int(v.cpu_core);
  w.Key("cpuPhysicalCores").Int(v.cpu_physical_cores);
  w.Key("speed").Double(v.speed);
  w.EndObject();
}

void Write(json::Writer& w, const CPUInfoData& v) {
  w.BeginObject();
  w.Key("cpuUsage").Double(v.cpu_usage);
  w.Key("totalMemory").Double(v.total_memory);
  w.Key("usedMemory").Double(v.used_memory);
  w.Key("freeMemory").Double(v.free_memory);
  w.Key("memoryUsage").Double(v.memory_usage);
  w.EndObject();
}

void Write(json::Writer& w, const SystemUuidData& v) {
  w.BeginObject();
  w.Key("uuid").String(v.uuid);
  w.Key("platform").String(v.platform);
  w.EndObject();
}

void Write(json::Writer& w, const ProcessInfo& v) {
  w.BeginObject();
  w.Key("pid").Int(v.pid);
  w.Key("name").String(v.name);
  w.Key("user").String(v.user);
  w.Key("command").String(v.command);
  w.Key("cpuPercent").Double(v.cpu_percent);
  // Unlike cpuPercent, this value is written as raw text from FormatFloat32, so a non-finite
  // percentage appears as null.
  w.Key("memPercent").Raw(FormatFloat32(v.mem_percent));
  w.EndObject();
}

void Write(json::Writer& w, const PortConnection& v) {
  w.BeginObject();
  w.Key("protocol").String(v.protocol);
  w.Key("localAddr").String(v.local_addr);
  w.Key("localPort").Uint(v.local_port);
  w.Key("remoteAddr").String(v.remote_addr);
  w.Key("remotePort").Uint(v.remote_port);
  w.Key("status").String(v.status);
  w.Key("pid").Int(v.pid);
  // An owner with no name yields an object with seven keys instead of eight.
  if (!v.process.empty()) w.Key("process").String(v.process);
  w.EndObject();
}

void Write(json::Writer& w, const NetworkStatsData& v) {
  w.BeginObject();
  w.Key("iface").String(v.iface);
  w.Key("operstate").String(v.operstate);
  w.Key("rx_bytes").Uint(v.rx_bytes);
  w.Key("rx_dropped").Uint(v.rx_dropped);
  w.Key("rx_errors").Uint(v.rx_errors);
  w.Key("tx_bytes").Uint(v.tx_bytes);
  w.Key("tx_dropped").Uint(v.tx_dropped);
  w.Key("tx_errors").Uint(v.tx_errors);
  w.EndObject();
}

void Write(json::Writer& w, const BlockDevice& v) {
  w.BeginObject();
  w.Key("name").String(v.name);
  w.Key("type").String(v.type);
  w.Key("size").Int(v.size);
  w.Key("fsType").String(v.fs_type);
  w.Key("mount").String(v.mount);
  w.Key("uuid").String(v.uuid);
  w.Key("label").String(v.label);
  w.Key("model").String(v.model);
  w.Key("serial").String(v.serial);
  w.Key("removable").Bool(v.removable);
  w.Key("physical").String(v.physical);
  w.Key("protocol").String(v.protocol);
  w.Key("group").String(v.group);
  w.Key("device").String(v.device);
  w.EndObject();
}

void Write(json::Writer& w, const FsSize& v) {
  w.BeginObject();
  w.Key("fs").String(v.fs);
  w.Key("type").String(v.type);
  w.Key("size").Int(v.size);
  w.Key("used").Int(v.used);
  w.Key("available").Int(v.available);
  w.Key("use").Double(v.use);
  w.Key("mount").String(v.mount);
  // rw is written only when known. Unlike UsbDevice's optionals, an absent value drops the key
  // instead of writing null.
  if (v.rw.has_value()) w.Key("rw").Bool(*v.rw);
  w.EndObject();
}

void Write(json::Writer& w, const UsbDevice& v) {
  w.BeginObject();
  // Here every optional keeps its key: Key is called on its own, then the Optional helper writes
  // either the value or null.
  w.Key("bus");
  Optional(w, v.bus);
  w.Key("deviceId");
  Optional(w, v.device_id);
  w.Key("id").String(v.id);
  w.Key("name").String(v.name);
  w.Key("type").String(v.type);
  w.Key("removable");
  Optional(w, v.removable);
  w.Key("vendor").String(v.vendor);
  w.Key("manufacturer").String(v.manufacturer);
  w.Key("maxPower").String(v.max_power);
  w.Key("serialNumber").String(v.serial_number);
  w.EndObject();
}

}  // namespace wf::system
