#pragma once
// What differs between GDK's X11 backend and the others (Wayland): who places windows, the stacking layer
// of a mapped window under X11 window managers that keep the older layer hint, and bringing a window
// forward.

#include <gtk/gtk.h>

namespace dunekit::shell::gtk {

// Whether the program positions its windows itself (X11); elsewhere the compositor does.
bool places_own_windows(GtkWidget* widget);

// Asks the window manager for the on-top layer or the normal one. GTK's keep-above request is enough for
// most window managers, but icewm leaves a window that was mapped above others on its top layer when
// asked to drop _NET_WM_STATE_ABOVE; it moves it on the _WIN_LAYER request. Does nothing outside X11 or
// before the window is mapped (the keep-above state given at mapping serves there).
void ask_window_layer(GtkWindow* window, bool on_top);

// Brings the window to the front, restored from a minimised state, as a second start of the program asks.
// Under X11 with the X server's current time: a request without a time (or with an old one) is taken by
// window managers that prevent focus stealing as one the user did not make.
void bring_forward(GtkWindow* window);

}  // namespace dunekit::shell::gtk
