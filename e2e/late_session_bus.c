// LD_PRELOAD shim for the tray test: holds back the first session-bus connection that the tray
// indicator library asks for by half a second, so the answer about the tray host arrives before
// it. Every other caller, and every later indicator, gets its connection as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef struct {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;
} Held;

static gboolean release(gpointer pointer) {
  Held* held = pointer;
  held->callback(held->source, held->result, held->data);
  g_object_unref(held->result);
  g_free(held);
  return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer pointer) {
  Held* held = pointer;
  held->source = source;
  held->result = g_object_ref(result);
  g_timeout_add(500, release, held);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer data) {
  static void (*real)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static gboolean held_once;
  if (real == NULL) real = dlsym(RTLD_NEXT, "g_bus_get");
  Dl_info caller;
  if (!held_once && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname != NULL &&
      strstr(caller.dli_fname, "appindicator") != NULL) {
    held_once = TRUE;
    Held* held = g_new0(Held, 1);
    held->callback = callback;
    held->data = data;
    real(type, cancellable, hold, held);
    return;
  }
  real(type, cancellable, callback, data);
}
