// The scan line drawn natively above the web view, in place of the page's CSS animation.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace plim::shell {

// Why not the page's own animation: a non-accelerated web view reaches GTK's cairo renderer as
// one node GTK cannot diff, so every frame of a CSS animation repaints and re-uploads the whole
// window (bench/shell/idle.mjs: 52 % of a core for the program, window active and untouched).
// The line is drawn instead by a layer above the view whose snapshot is a single band-sized
// cairo node painting a band rendered once per width and scale: each frame damages only the
// band's old and new places, and the view's node is reused as it is. Between passes, and while
// the window is hidden, minimised or inactive after its pass, nothing ticks at all.

// Wraps content (the web view) in a GtkOverlay whose top layer draws the scan line; answers the
// overlay, floating, to be made the window's child. The layer takes no input: every pointer event
// goes to content. Nothing is drawn before scan_line_overlay_start. Main thread only.
GtkWidget* scan_line_overlay_new(GtkWidget* content);

// Starts the line's rhythm now: the first pass begins at once (or as soon as the window is
// shown and active), the next ones every 12 seconds after it. Later calls change nothing.
// overlay is what scan_line_overlay_new answered.
void scan_line_overlay_start(GtkWidget* overlay);

// Keeps the page's own CSS scan line from running in this content manager's pages (a user style
// sheet on the page origin): the overlay draws it instead.
void hide_page_scan_line(WebKitUserContentManager* manager);

}  // namespace plim::shell
