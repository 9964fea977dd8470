// Makes cairo free the X shared-memory pools no upload uses.
#include "shell/gtk/x_shared_memory.hpp"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

namespace plim::shell {

void release_x_shared_memory(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // cairo frees an upload once the server is known to have read it: after this, all of them.
  XSync(x, False);
  // cairo keeps one record of an X connection for all its surfaces on it, GDK's included, and with
  // it the pools: a surface on the root window reaches them. An image made like one of its
  // surfaces is an upload from a pool; freeing it unused makes cairo free every pool left empty.
  const int screen = DefaultScreen(x);
  cairo_surface_t* root =
      cairo_xlib_surface_create(x, RootWindow(x, screen), DefaultVisual(x, screen), 1, 1);
  cairo_surface_t* upload = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_surface_destroy(upload);
  cairo_surface_destroy(root);
}

}  // namespace plim::shell
