/*
 * Applies a list of gnome writes through GSettings in two passes. The first pass looks up every
 * schema and key, builds and range-checks each value, and opens one GSettings object per schema.
 * The second pass sets the values in list order and syncs. Any lookup or value error in the first
 * pass returns before anything is set. A key that refuses a write stops the second pass, and the
 * keys before it in the list stay set. Each Apply holds the mutex, runs with the object's private
 * main context pushed as the thread default, and drains that context before and after its work.
 */
#include "proxy/internal/desktop_settings_linux.h"


#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace wf::proxy::internal {
namespace {

// Adapts a GLib unref function to std::unique_ptr.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, Deleter<GSettingsSchema, g_settings_schema_unref>>;
using KeyPtr =
    std::unique_ptr<GSettingsSchemaKey, Deleter<GSettingsSchemaKey, g_settings_schema_key_unref>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

// An unset variable and an empty one both give "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Without GSETTINGS_BACKEND, GIO picks dconf, which needs the user's session
// bus; with neither, or with no dconf installed, GIO would fall back to its
// memory backend and every write would silently go nowhere.
Status CheckBackend() {
  // An explicit backend choice skips the bus check entirely.
  if (!Env("GSETTINGS_BACKEND").empty()) return OkStatus();
  bool bus = !Env("DBUS_SESSION_BUS_ADDRESS").empty();
  // When only XDG_RUNTIME_DIR is set, the bus counts as present only if $XDG_RUNTIME_DIR/bus is a
  // socket.
  if (!bus && !Env("XDG_RUNTIME_DIR").empty()) {
    struct stat st{};
    std::string path = Env("XDG_RUNTIME_DIR") + "/bus";
    bus = ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  if (!bus) {
    return Error(
        "no session bus to reach the desktop settings (DBUS_SESSION_BUS_ADDRESS is not set and "
        "there is no $XDG_RUNTIME_DIR/bus) and GSETTINGS_BACKEND is not set");
  }
  // g_settings_backend_get_default returns a new reference, so it is released once its type name
  // has been copied.
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  if (type == "GMemorySettingsBackend" || type == "GNullSettingsBackend") {
    return Error("no persistent settings backend is installed (dconf-gsettings-backend)");
  }
  return OkStatus();
}

// One write that passed every check, holding its own reference to the value until the second pass
// sets it.
struct Prepared {
  std::string schema;
  std::string key;
  VariantPtr value;
};

// Builds a value only when the key's type string equals the variant kind held: an enum key such as
// "mode" has type 's', so a string passes the type check, while an int32 for it gives "key mode of
// schema ... has type 's', not 'i'".
Result<VariantPtr> MakeValue(const gnome::Write& w, const GSettingsSchemaKey* key) {
  const GVariantType* type = g_settings_schema_key_get_value_type(
      const_cast<GSettingsSchemaKey*>(key));
  // The type string is not terminated, so it is copied with its explicit length.
  std::string want(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
  GVariant* value = nullptr;
  std::string have;
  if (const auto* s = std::get_if<std::string>(&w.value)) {
    have = "s";
    // g_variant_new_string requires valid UTF-8, so invalid text is refused before the call.
    if (!g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr)) {
      return Error("value of " + w.schema + " " + w.key + " is not valid UTF-8");
    }
    if (want == have) value = g_variant_new_string(s->c_str());
  } else if (const auto* i = std::get_if<int32_t>(&w.value)) {
    have = "i";
    if (want == have) value = g_variant_new_int32(*i);
  } else {
    const auto& list = std::get<std::vector<std::string>>(w.value);
    have = "as";
    std::vector<const gchar*> items;
    for (const std::string& item : list) {
      if (!g_utf8_validate(item.data(), static_cast<gssize>(item.size()), nullptr)) {
        return Error("value of " + w.schema + " " + w.key + " is not valid UTF-8");
      }
      items.push_back(item.c_str());
    }
    // g_variant_new_strv copies the strings; with an explicit length, items needs no terminating
    // null.
    if (want == have) value = g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }
  // The value is null only when the type strings differed.
  if (value == nullptr) {
    return Error("key " + w.key + " of schema " + w.schema + " has type '" + want +
                 "', not '" + have + "'");
  }
  // Turns the floating reference into one owned by VariantPtr, which frees it on every return
  // path.
  VariantPtr owned(g_variant_ref_sink(value));
  // This enforces the enum choices and numeric ranges, e.g. "mode" set to "bogus" passes the type
  // check but fails here.
  if (!g_settings_schema_key_range_check(const_cast<GSettingsSchemaKey*>(key), owned.get())) {
    gchar* text = g_variant_print(owned.get(), FALSE);
    std::string printed(text);
    g_free(text);
    return Error("value " + printed + " is outside the range of key " + w.key + " of schema " +
                 w.schema);
  }
  return owned;
}

}  // namespace

// A private context, not the global default, so GIO's queued notifications land only where Apply
// drains them.
DesktopSettings::DesktopSettings() : context_(g_main_context_new()) {}

DesktopSettings::~DesktopSettings() { g_main_context_unref(context_); }

Status DesktopSettings::Apply(const std::vector<gnome::Write>& writes) {
  wf::MutexLock lock(mu_);
  // Pushed so that the GSettings objects created below queue their notifications on context_.
  g_main_context_push_thread_default(context_);
  // Queued notifications of earlier calls, and those of this one at the end.
  auto drain = [this] {
    // Non-blocking iterations that stop as soon as nothing is pending, with at most 10000 per
    // drain.
    for (int i = 0; i < 10000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  };
  drain();
  Status result = [&]() -> Status {
    if (Status s = CheckBackend(); !s.ok()) return s;
    // Looked up with the schema source first: GIO aborts the process when
    // asked for a schema or key that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // One GSettings object per schema, e.g. GlobalWrites' eight writes touch four schemas: http,
    // https, ftp and the root.
    std::map<std::string, SettingsPtr> settings;
    std::vector<Prepared> prepared;
    for (const gnome::Write& w : writes) {
      // Recursive lookup also searches parent sources; a null source means no schemas at all,
      // which is reported as not installed.
      SchemaPtr schema(source == nullptr ? nullptr
                                         : g_settings_schema_source_lookup(source, w.schema.c_str(), TRUE));
      if (schema == nullptr) {
        return Error("settings schema \"" + w.schema +
                     "\" is not installed (gsettings-desktop-schemas)");
      }
      if (!g_settings_schema_has_key(schema.get(), w.key.c_str())) {
        return Error("settings schema \"" + w.schema + "\" has no key \"" + w.key + "\"");
      }
      KeyPtr key(g_settings_schema_get_key(schema.get(), w.key.c_str()));
      Result<VariantPtr> value = MakeValue(w, key.get());
      if (!value.ok()) return value.error();
      if (settings.find(w.schema) == settings.end()) {
        settings.emplace(w.schema, SettingsPtr(g_settings_new_full(schema.get(), nullptr, nullptr)));
      }
      prepared.push_back(Prepared{w.schema, w.key, std::move(*value)});
    }
    // Second pass in list order, so a mode written last is set after its values.
    for (Prepared& p : prepared) {
      if (!g_settings_set_value(settings.at(p.schema).get(), p.key.c_str(), p.value.get())) {
        return Error("key " + p.key + " of schema " + p.schema + " is not writable");
      }
    }
    // Flushes pending writes to the backend before the result is reported.
    g_settings_sync();
    return OkStatus();
  }();
  drain();
  // Every early return above leaves the lambda first, so the push is always matched by this pop on
  // the same thread.
  g_main_context_pop_thread_default(context_);
  return result;
}

}  // namespace wf::proxy::internal
