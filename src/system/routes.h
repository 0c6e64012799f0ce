// The /system routes: every collector of the registry, the collector
// types, disk sizes for one drive, and the network adapter check.
#pragma once

#include "http/route.h"
#include "system/manager.h"

namespace wf::system {

// Registers, in this order, GET /system/all, /info, /uuid, /cpu,
// /processes, /ports, /network, /usb, /disk/devices, /disk/sizes, /types,
// /adapter. `manager` must outlive the router.
void RegisterSystemRoutes(http::Router& router, Manager& manager);

}  // namespace wf::system
