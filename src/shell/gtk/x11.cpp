#include "shell/gtk/x11.hpp"

#include <gdk/gdkx.h>

namespace dunekit::shell::gtk {
namespace {

// The layers of the older window-manager hints.
constexpr long kNormalLayer = 4;
constexpr long kOnTopLayer = 6;

}  // namespace

bool places_own_windows(GtkWidget* widget) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

void ask_window_layer(GtkWindow* window, bool on_top) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    GdkDisplay* display = gdk_window_get_display(surface);
    if (!GDK_IS_X11_DISPLAY(display)) return;

    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(surface);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_WIN_LAYER");
    // With format 32 Xlib takes the data as C longs, even where a long has 64 bits, so each value
    // fills one element of l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = on_top ? kOnTopLayer : kNormalLayer;
    event.xclient.data.l[1] = static_cast<long>(gdk_x11_display_get_user_time(display));
    const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(surface)));
    // The event goes to the root window under these two masks because the window manager listens
    // there; xclient.window names the window it concerns.
    XSendEvent(xdisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void bring_forward(GtkWindow* window) {
    gtk_window_deiconify(window);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && GDK_IS_X11_WINDOW(surface))
        gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
    else
        gtk_window_present(window);
}

}  // namespace dunekit::shell::gtk
