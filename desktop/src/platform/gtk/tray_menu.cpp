// The tray's menus, each beginning with the status line (an item nobody can choose) and a
// separator: the GTK menu (for hosts that ask the item to open its menu, and the X11 status icon),
// its export over D-Bus as com.canonical.dbusmenu (for hosts that draw the menu themselves), and on
// Wayland a small window of its own. See tray_icon.h.
#include "tray_icon.h"
// After our own headers: Xlib defines `Status` as a macro.
#include <gdk/gdkx.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <algorithm>

namespace orvex::gtk {

void TrayIcon::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  menu_status_ = gtk_menu_item_new_with_label(status_.sentence.c_str());
  g_object_ref(menu_status_);
  gtk_widget_set_sensitive(menu_status_, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), menu_status_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  for (const auto& item : spec_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto& entry = entries_.emplace_back(new MenuEntry{this, item.id});
    auto on_activate = +[](GtkMenuItem*, gpointer data) {
      auto* chosen = static_cast<MenuEntry*>(data);
      chosen->tray->chose(chosen->id);
    };
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
}

void TrayIcon::export_menu() {
  menu_server_ = dbusmenu_server_new(tray_menu_path);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  exported_status_ = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(exported_status_, DBUSMENU_MENUITEM_PROP_LABEL,
                                 status_.sentence.c_str());
  dbusmenu_menuitem_property_set_bool(exported_status_, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
  dbusmenu_menuitem_child_append(root, exported_status_);
  g_object_unref(exported_status_);  // the root keeps it
  DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE,
                                 DBUSMENU_CLIENT_TYPES_SEPARATOR);
  dbusmenu_menuitem_child_append(root, separator);
  g_object_unref(separator);
  for (const auto& entry : entries_) {
    const auto item = std::ranges::find(spec_.menu, entry->id, &TrayMenuItem::id);
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item->text.c_str());
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    auto on_activated = +[](DbusmenuMenuitem*, guint, gpointer data) {
      auto* chosen = static_cast<MenuEntry*>(data);
      chosen->tray->chose(chosen->id);
    };
    g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                     entry.get());
    dbusmenu_menuitem_child_append(root, child);
    g_object_unref(child);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

void TrayIcon::show_status_in_menus() {
  const char* sentence = status_.sentence.c_str();
  if (menu_status_ != nullptr) gtk_menu_item_set_label(GTK_MENU_ITEM(menu_status_), sentence);
  if (window_status_ != nullptr && GTK_IS_LABEL(window_status_)) {
    gtk_label_set_text(GTK_LABEL(window_status_), sentence);
  }
  // The server tells the hosts that read the menu (ItemsPropertiesUpdated).
  if (exported_status_ != nullptr) {
    dbusmenu_menuitem_property_set(exported_status_, DBUSMENU_MENUITEM_PROP_LABEL, sentence);
  }
}

void TrayIcon::pop_up_menu() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    // A host's request comes with no input event of ours, and GTK places and grabs a menu by its
    // trigger event: give it a press of the pointer, on the root window, where the pointer is.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
    gdk_event_free(trigger);
    return;
  }
  // On Wayland a popup menu needs a parent surface and an input event of ours to grab with, and a
  // host's request brings neither: the menu would be closed as soon as it opens. A small window
  // of its own serves instead; a compositor focuses a new window, and it closes when it loses the
  // focus, on Escape, or when an item is chosen.
  if (menu_window_ == nullptr) {
    menu_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(menu_window_);
    gtk_window_set_title(window, spec_.tooltip.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);  // a fixed size: tiling compositors float it
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(menu_window_), box);
    // The status line looks like the items (a button nobody can press), so the rows keep one
    // height and one alignment.
    GtkWidget* status = gtk_button_new_with_label(status_.sentence.c_str());
    gtk_button_set_relief(GTK_BUTTON(status), GTK_RELIEF_NONE);
    gtk_widget_set_sensitive(status, FALSE);
    window_status_ = gtk_bin_get_child(GTK_BIN(status));
    if (GTK_IS_LABEL(window_status_)) gtk_label_set_xalign(GTK_LABEL(window_status_), 0.0F);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    for (const auto& entry : entries_) {
      const auto item = std::ranges::find(spec_.menu, entry->id, &TrayMenuItem::id);
      GtkWidget* button = gtk_button_new_with_label(item->text.c_str());
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      gtk_widget_set_sensitive(button, item->enabled);
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(label)) {
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      }
      auto on_clicked = +[](GtkButton*, gpointer data) {
        auto* chosen = static_cast<MenuEntry*>(data);
        gtk_widget_hide(chosen->tray->menu_window_);
        chosen->tray->chose(chosen->id);
      };
      g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), entry.get());
      gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
      if (first_window_item_ == nullptr && item->enabled) first_window_item_ = button;
    }
    auto on_focus_out = +[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
      gtk_widget_hide(widget);
      return FALSE;
    };
    g_signal_connect(menu_window_, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    auto on_key = +[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
      if (event->keyval != GDK_KEY_Escape) return FALSE;
      gtk_widget_hide(widget);
      return TRUE;
    };
    g_signal_connect(menu_window_, "key-press-event", G_CALLBACK(on_key), nullptr);
    // Closing it (a compositor's close request) only hides it, like the main window.
    g_signal_connect(menu_window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_widget_show_all(box);
  }
  // By keyboard: the focus starts on the first item; the arrow keys move it (the window's own
  // bindings), Enter chooses, Escape closes.
  if (first_window_item_ != nullptr) gtk_widget_grab_focus(first_window_item_);
  gtk_window_present(GTK_WINDOW(menu_window_));
}

}  // namespace orvex::gtk
