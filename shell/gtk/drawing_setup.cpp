// The drawing environment of the GTK shell (renderer, OpenGL and EGL) and the web process's.
#include "shell/gtk/drawing_setup.hpp"

#include <optional>
#include <string>

namespace plim::shell {

namespace {

constexpr const char* kWarmUp = "JSC_thresholdForJITAfterWarmUp";

}  // namespace

void set_drawing_environment() {
  // GTK's cairo renderer: a page of text needs no GPU, and with WebKit's compositing off (the
  // web view's settings) the program starts faster and smaller. Measured on a 2-core machine
  // under Xvfb with Mesa's software driver: exec to the page's first script 0.9–1.1 s and
  // 200 MB Pss over all processes, against 1.1–1.5 s and 360 MB with GTK's and WebKit's
  // defaults.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  // The window is drawn with cairo and the page on the CPU, so GDK has no use for OpenGL;
  // without this it loads the GL drivers while opening the display, only to choose a visual.
  // Read once, when GTK opens the display. GTK 4.16 moved the switch to GDK_DISABLE and warns
  // about the old one.
  if (gtk_get_minor_version() >= 16) {
    g_setenv("GDK_DISABLE", "gl", FALSE);
  } else {
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  }
}

// Setting up the web context, WebKit's user-interface process asks EGL for a display, which loads
// the GL driver and, with Mesa's software driver, LLVM: some 35 MB spent on nothing, since the
// page is painted on the CPU in the web process and reaches the window through shared memory.
// While the context starts no EGL vendor is listed, so EGL finds none and WebKit takes its
// shared-memory path; the variable is then given back its old value before WebKit starts its web
// and network processes, which inherit it (the web process needs EGL). Where EGL is not
// dispatched through libglvnd the variable means nothing and nothing changes. GLib's own threads
// may already run here: a getenv racing with this change could miss a variable for that instant,
// but cannot crash, since setenv never frees what getenv handed out.
WebKitWebContext* default_web_context() {
  constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* old = g_getenv(kVendors);
  const std::optional<std::string> saved =
      old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  g_setenv(kVendors, "/dev/null", TRUE);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (saved) {
    g_setenv(kVendors, saved->c_str(), TRUE);
  } else {
    g_unsetenv(kVendors);
  }
  return context;
}

// JavaScriptCore compiles a function to machine code once it has run about 50 times (a loop after
// about 500 turns), and optimises it further soon after. Loading the page's modules runs the
// engine's own promise and module-loader functions past that mark, so every start compiled them
// and, with them, touched the compilers' code: some 5 MB more in the web process at idle, for
// work that is over in a few milliseconds. Twenty times the mark keeps start-up in the interpreter,
// while the work that is really hot (rendering or counting the words of a long note, a long
// list) crosses it within its first few milliseconds and runs as fast as before: measured in the
// window on a 1 MB note, the same Markdown and word-count times within noise, where switching the
// compilers off altogether made them two to three times slower.
WebProcessEnvironment::WebProcessEnvironment() {
  if (g_getenv(kWarmUp) != nullptr) return;
  g_setenv(kWarmUp, "10000", TRUE);
  set_ = true;
}

WebProcessEnvironment::~WebProcessEnvironment() {
  if (set_) g_unsetenv(kWarmUp);
}

}  // namespace plim::shell
