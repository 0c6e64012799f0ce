/* The peer of bench/proxy_bypass.sh: GLib storing a list of N host names in
 * the desktop proxy's ignore-hosts through GSettings (one set, one sync), the
 * same write the service makes at the end of POST /global. Prints the
 * seconds the set and sync took. Uses whatever backend GSETTINGS_BACKEND
 * names (the bench uses keyfile in a temporary XDG_CONFIG_HOME). */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s N\n", argv[0]);
    return 2;
  }
  long n = atol(argv[1]);
  GPtrArray* hosts = g_ptr_array_new_with_free_func(g_free);
  for (long i = 0; i < n; ++i) g_ptr_array_add(hosts, g_strdup_printf("h%ld.example", i));
  g_ptr_array_add(hosts, NULL);
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  gint64 start = g_get_monotonic_time();
  if (!g_settings_set_strv(settings, "ignore-hosts", (const gchar* const*)hosts->pdata)) {
    fprintf(stderr, "ignore-hosts is not writable\n");
    return 1;
  }
  g_settings_sync();
  gint64 end = g_get_monotonic_time();
  printf("%.6f\n", (double)(end - start) / 1e6);
  g_object_unref(settings);
  g_ptr_array_unref(hosts);
  return 0;
}
