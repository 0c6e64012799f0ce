// Writes desktop settings through GIO's GSettings API (dconf in a desktop
// session, the keyfile backend when GSETTINGS_BACKEND=keyfile).
//
// Thread-safe: Apply serialises its callers; GIO is only entered under the
// lock, with the object's own main context as the thread-default context, so
// the notifications GIO queues are drained by the next caller rather than
// piling up in a context nobody runs.
#pragma once

#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "proxy/gnome_settings.h"

typedef struct _GMainContext GMainContext;

namespace wf::proxy::internal {

class DesktopSettings {
 public:
  DesktopSettings();
  ~DesktopSettings();
  DesktopSettings(const DesktopSettings&) = delete;
  DesktopSettings& operator=(const DesktopSettings&) = delete;

  // Checks every schema and key first (nothing is written when one is
  // missing or a value does not fit), then writes in order and syncs.
  // Errors (texts without context): no session bus and no GSETTINGS_BACKEND;
  // no persistent backend installed; schema not installed; key missing or of
  // another type; value outside the key's range; key not writable.
  [[nodiscard]] Status Apply(const std::vector<gnome::Write>& writes);

 private:
  wf::Mutex mu_;
  // The pointer itself is constant; the context is used only under mu_.
  GMainContext* const context_ WF_PT_GUARDED_BY(mu_);
};

}  // namespace wf::proxy::internal
