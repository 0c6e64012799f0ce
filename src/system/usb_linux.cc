// USB devices from /sys/bus/usb/devices.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"

namespace wf::system {
namespace {

// Reads a sysfs attribute as hexadecimal, so "09" gives 9. A missing file gives -1, which matches
// none of the class codes below; text without hex digits gives 0 from strtol.
int ReadHex(const std::string& path) {
  std::optional<std::string> text = internal::ReadTrimmed(path);
  return text ? static_cast<int>(std::strtol(text->c_str(), nullptr, 16)) : -1;
}

// Class codes of the USB-IF.
constexpr int kClassAudio = 0x01;
constexpr int kClassHid = 0x03;
constexpr int kClassMassStorage = 0x08;
constexpr int kClassHub = 0x09;
// kAudioStreaming is compared with an interface's subclass, and the two HID constants with its
// protocol, not its class.
constexpr int kAudioStreaming = 0x02;
constexpr int kHidKeyboard = 0x01;
constexpr int kHidMouse = 0x02;

}  // namespace

// Checks run in a fixed priority and the first match wins: a storage word in the name, root hub,
// hub class on the device or any interface, mass storage, keyboard, mouse, microphone. No match
// gives an empty string. For example, a keyboard that also exposes a hub interface is reported as
// Hub.
std::string LinuxUsbType(bool root_hub, int device_class,
                         const std::vector<UsbInterface>& interfaces, std::string_view name) {
  // Lowercasing first makes the name match case-insensitive.
  const std::string lower = internal::ToLower(name);
  if (internal::ContainsText(lower, "storage") || internal::ContainsText(lower, "speicher")) {
    return "Storage";
  }
  // The kernel's root hub stands for the host controller (its product reads
  // "xHCI Host Controller").
  if (root_hub) return "Controller";
  const auto any = [&](auto pred) {
    return std::any_of(interfaces.begin(), interfaces.end(), pred);
  };
  if (device_class == kClassHub || any([](const UsbInterface& i) { return i.cls == kClassHub; })) {
    return "Hub";
  }
  if (any([](const UsbInterface& i) { return i.cls == kClassMassStorage; })) return "Storage";
  if (any([](const UsbInterface& i) { return i.cls == kClassHid && i.protocol == kHidKeyboard; })) {
    return "Keyboard";
  }
  if (any([](const UsbInterface& i) { return i.cls == kClassHid && i.protocol == kHidMouse; })) {
    return "Mouse";
  }
  // Audio that streams towards the host records sound.
  if (any([](const UsbInterface& i) {
        return i.cls == kClassAudio && i.subclass == kAudioStreaming && i.has_in_endpoint;
      })) {
    return "Microphone";
  }
  return "";
}

Result<std::vector<UsbDevice>> ReadUsbDevices(const std::string& root) {
  // root is prepended as-is, so an empty root reads /sys/bus/usb/devices/ directly. The trailing
  // slash lets entry names be appended without another separator.
  const std::string base = root + "/sys/bus/usb/devices/";
  Result<std::vector<std::string>> names = internal::ListDir(base);
  if (!names.ok()) {
    // A machine (or container) without a USB bus has no devices.
    if (::access(base.c_str(), F_OK) != 0 && errno == ENOENT) return std::vector<UsbDevice>();
    return names.error();
  }
  // Sorting makes the device order in the output stable across runs.
  std::sort(names->begin(), names->end());
  std::vector<UsbDevice> out;
  for (const std::string& dev : *names) {
    if (dev.find(':') != std::string::npos) continue;  // an interface
    const std::string dir = base + dev + "/";
    std::string name = internal::ReadTrimmed(dir + "product").value_or("");
    if (name.empty()) {
      std::optional<std::string> vendor = internal::ReadTrimmed(dir + "idVendor");
      std::optional<std::string> product = internal::ReadTrimmed(dir + "idProduct");
      // With no product string, the hex ids stand in as "vendor:product", for example "1234:abcd".
      // If either id file is missing, the name stays empty.
      if (vendor && product) name = *vendor + ":" + *product;
    }
    // A device with neither a product string nor both ids is left out entirely.
    if (name.empty()) continue;

    // Interfaces are "<device>:<config>.<interface>" beside the device.
    std::vector<UsbInterface> interfaces;
    for (const std::string& entry : *names) {
      // The scan covers every entry for each device, so the cost is quadratic in the entry count.
      // Requiring ':' right after the device name keeps "1-1" from claiming "1-10:1.0".
      if (entry.size() <= dev.size() || entry.compare(0, dev.size(), dev) != 0 ||
          entry[dev.size()] != ':') {
        continue;
      }
      const std::string idir = base + entry + "/";
      UsbInterface i;
      i.cls = ReadHex(idir + "bInterfaceClass");
      i.subclass = ReadHex(idir + "bInterfaceSubClass");
      i.protocol = ReadHex(idir + "bInterfaceProtocol");
      // An interface directory that cannot be listed keeps has_in_endpoint false; its class fields
      // come from ReadHex regardless.
      if (Result<std::vector<std::string>> eps = internal::ListDir(idir); eps.ok()) {
        for (const std::string& ep : *eps) {
          // "ep_81": bit 7 of the endpoint address marks the IN direction.
          if (ep.rfind("ep_", 0) == 0 && (std::strtol(ep.c_str() + 3, nullptr, 16) & 0x80)) {
            i.has_in_endpoint = true;
          }
        }
      }
      interfaces.push_back(i);
    }

    UsbDevice d;
    // Only device_id is set among the optionals. bus and removable stay absent and are written as
    // null.
    d.device_id = dev;
    d.name = name;
    d.manufacturer = internal::ReadTrimmed(dir + "manufacturer").value_or("");
    // With no manufacturer file, id starts with a bare colon, for example ":Receiver".
    d.id = d.manufacturer + ":" + d.name;
    d.type =
        LinuxUsbType(dev.rfind("usb", 0) == 0, ReadHex(dir + "bDeviceClass"), interfaces, name);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace wf::system
