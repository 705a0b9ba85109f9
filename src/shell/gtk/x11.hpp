#pragma once
// What differs between GDK's X11 backend and the others (Wayland): who places windows, and the stacking
// layer of a mapped window under X11 window managers that keep the older layer hint.

#include <gtk/gtk.h>

namespace dunekit::shell::gtk {

// Whether the program positions its windows itself (X11); elsewhere the compositor does.
bool places_own_windows(GtkWidget* widget);

// Asks the window manager for the on-top layer or the normal one. GTK's keep-above request is enough for
// most window managers, but icewm leaves a window that was mapped above others on its top layer when
// asked to drop _NET_WM_STATE_ABOVE; it moves it on the _WIN_LAYER request. Does nothing outside X11 or
// before the window is mapped (the keep-above state given at mapping serves there).
void ask_window_layer(GtkWindow* window, bool on_top);

}  // namespace dunekit::shell::gtk
