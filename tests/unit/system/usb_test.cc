/*
 * Tests the Linux USB reader over a fake sysfs tree. WriteDevice and WriteInterface lay out device
 * and interface folders; ReadUsbDevices turns device folders into UsbDevice records. LinuxUsbType
 * picks a type from the device class, interface triples and name. The Manager encodes a missing
 * bus as null.
 */
#include <gtest/gtest.h>

#include "fake_root.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using testing::FakeRoot;

// Writes one device folder under the USB bus; a null product or manufacturer leaves that file out.
// Vendor and product ids are always the same two values, so id-based names are predictable.
void WriteDevice(const FakeRoot& root, const std::string& name, const char* product,
                 const char* manufacturer, const char* device_class) {
  const std::string dir = "sys/bus/usb/devices/" + name + "/";
  if (product) root.Write(dir + "product", std::string(product) + "\n");
  if (manufacturer) root.Write(dir + "manufacturer", std::string(manufacturer) + "\n");
  root.Write(dir + "idVendor", "046d\n");
  root.Write(dir + "idProduct", "c52b\n");
  root.Write(dir + "bDeviceClass", std::string(device_class) + "\n");
}

// Writes an interface folder with its class, subclass and protocol. A non-null endpoint creates a
// folder of that name; the case comments below mark ep_01 as playback and ep_82 as capture.
void WriteInterface(const FakeRoot& root, const std::string& name, const char* cls,
                    const char* subclass, const char* protocol, const char* endpoint) {
  const std::string dir = "sys/bus/usb/devices/" + name + "/";
  root.Write(dir + "bInterfaceClass", std::string(cls) + "\n");
  root.Write(dir + "bInterfaceSubClass", std::string(subclass) + "\n");
  root.Write(dir + "bInterfaceProtocol", std::string(protocol) + "\n");
  if (endpoint) root.Mkdir(dir + endpoint);
}

TEST(UsbTest, DevicesWithNamesAndTypes) {
  FakeRoot root;
  WriteDevice(root, "usb1", "xHCI Host Controller", "Linux 6.1.0 xhci-hcd", "09");
  WriteInterface(root, "1-0:1.0", "09", "00", "00", "ep_81");
  WriteDevice(root, "1-1", "Flash Disk", "Generic", "00");
  WriteInterface(root, "1-1:1.0", "08", "06", "50", "ep_81");
  // Without product and manufacturer strings, the name becomes "idVendor:idProduct" and the id
  // ":idVendor:idProduct", with an empty manufacturer before the colon.
  WriteDevice(root, "1-2", nullptr, nullptr, "00");  // no strings: ids name it
  WriteInterface(root, "1-2:1.0", "03", "01", "02", "ep_81");
  WriteDevice(root, "1-3", "USB Audio", "C-Media", "00");
  WriteInterface(root, "1-3:1.0", "01", "01", "00", nullptr);
  WriteInterface(root, "1-3:1.1", "01", "02", "00", "ep_01");  // playback
  WriteInterface(root, "1-3:1.2", "01", "02", "00", "ep_82");  // capture

  Result<std::vector<UsbDevice>> list = ReadUsbDevices(root.path());
  ASSERT_TRUE(list.ok()) << list.error().text();
  // Interface folders are not listed as devices. The expected order 1-1, 1-2, 1-3, usb1 is the
  // lexicographic order of the folder names.
  ASSERT_EQ(list->size(), 4u);
  const UsbDevice& flash = (*list)[0];
  EXPECT_EQ(flash.device_id, "1-1");
  EXPECT_EQ(flash.name, "Flash Disk");
  EXPECT_EQ(flash.manufacturer, "Generic");
  // The id is "manufacturer:name".
  EXPECT_EQ(flash.id, "Generic:Flash Disk");
  EXPECT_EQ(flash.type, "Storage");
  EXPECT_EQ((*list)[1].name, "046d:c52b");
  EXPECT_EQ((*list)[1].id, ":046d:c52b");
  EXPECT_EQ((*list)[1].type, "Mouse");
  // An audio device with an ep_82 interface is typed Microphone.
  EXPECT_EQ((*list)[2].type, "Microphone");
  EXPECT_EQ((*list)[3].device_id, "usb1");
  // The root hub has hub device class 09 yet reads "Controller", as in TypeRules where a root hub
  // is Controller unless its name says storage.
  EXPECT_EQ((*list)[3].type, "Controller");
  // Fields the Linux reader does not fill encode as null (bus, removable) or as empty strings.
  EXPECT_EQ(Encode((*list)[3]),
            R"({"bus":null,"deviceId":"usb1","id":"Linux 6.1.0 xhci-hcd:xHCI Host Controller",)"
            R"("name":"xHCI Host Controller","type":"Controller","removable":null,"vendor":"",)"
            R"("manufacturer":"Linux 6.1.0 xhci-hcd","maxPower":"","serialNumber":""})");
}

TEST(UsbTest, TypeRules) {
  using I = UsbInterface;
  struct Case {
    bool root_hub;
    int device_class;
    std::vector<UsbInterface> interfaces;
    const char* name;
    const char* type;
  };
  // Rows traced: HID class 3 with protocol 1 is Keyboard and with protocol 2 is Mouse. Class 9 on
  // the device or an interface is Hub, and class 8 is Storage. A name containing "storage" in any
  // case, or "Massenspeicher", is Storage. Class 3 with protocol 0 and class 224 stay "".
  const Case cases[] = {
      {false, 0, {I{3, 1, 1, true}}, "Keyboard K120", "Keyboard"},
      {false, 0, {I{3, 1, 2, true}}, "", "Mouse"},
      {false, 9, {}, "", "Hub"},
      {false, 0, {I{9, 0, 0, true}}, "", "Hub"},
      {false, 0, {I{8, 6, 80, true}}, "", "Storage"},
      {false, 0, {I{255, 0, 0, true}}, "Mass STORAGE Gadget", "Storage"},  // the name wins
      {true, 9, {}, "Massenspeicher", "Storage"},
      {true, 9, {}, "EHCI Host Controller", "Controller"},
      {false, 0, {I{1, 2, 0, false}}, "", ""},  // speakers only
      {false, 0, {I{1, 2, 0, true}}, "", "Microphone"},
      {false, 0, {I{3, 0, 0, true}}, "", ""},  // HID without boot protocol
      {false, 224, {I{224, 1, 1, true}}, "Bluetooth", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxUsbType(c.root_hub, c.device_class, c.interfaces, c.name), c.type) << c.name;
  }
}

TEST(UsbTest, NoUsbBusIsAnEmptyListWrittenAsNull) {
  FakeRoot root;
  // An empty root: no sys/bus/usb at all.
  auto m = Manager::NewManager({root.path(), {}});
  Result<std::string> usb = m->Collect(kUsbDeviceInfo);
  ASSERT_TRUE(usb.ok());
  // A missing bus is an empty list, not an error, and it encodes as "null", not "[]".
  EXPECT_EQ(*usb, "null");
}

}  // namespace
}  // namespace wf::system
