// LD_PRELOAD shim for the tray test: holds back the first asynchronous session-bus connection the
// program asks for (the tray's) by half a second, so that the tray host is already on the bus, and
// everything else of the program has started, before the tray can look for it. Every later caller
// gets its connection as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>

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
  if (!held_once && type == G_BUS_TYPE_SESSION) {
    held_once = TRUE;
    Held* held = g_new0(Held, 1);
    held->callback = callback;
    held->data = data;
    real(type, cancellable, hold, held);
    return;
  }
  real(type, cancellable, callback, data);
}
