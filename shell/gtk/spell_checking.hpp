// Spell checking of the page's text fields, switched on when the user first uses the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace plim::shell {

// The page asks for spell checking on a note's title and body; WebKit marks misspellings only
// once its checker is on, in the languages of the user's locale (shell/spelling.hpp). Switching it
// on loads those dictionaries (Hunspell, through Enchant) into this process: about 40 ms of this
// thread, and for en_US 8 MB of heap plus 2-3 MB of libraries that a window only looked at never
// uses (idle RSS of this process 115 MB with the checker on a second after the page loaded, 106 MB
// without; bench/shell/startup.mjs, 2-core machine). Nothing can be typed into the page before the
// window has received a key, button or touch press, so the checker comes on at the first of those,
// in the window's capture phase: before the event reaches the page, so that the first word typed
// is checked like every other.
//
// Main thread only. Once per window; context must outlive the window.
void enable_spell_checking_on_first_use(GtkWindow* window, WebKitWebContext* context);

}  // namespace plim::shell
