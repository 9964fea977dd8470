// How the GTK shell has GTK and WebKit draw: on the CPU, with no OpenGL loaded where none is used.
// Every environment variable the shell sets for GTK or WebKit is set here.
#pragma once

#include <webkit/webkit.h>

namespace plim::shell {

// Sets this process's drawing environment: GTK's cairo renderer and no OpenGL in GDK. Call on the
// main thread before GTK opens the display (before the application starts); a value the user set
// wins.
void set_drawing_environment();

// The process's default web context (not owned), created without EGL in this process. Call once,
// on the main thread, before any web view exists.
WebKitWebContext* default_web_context();

}  // namespace plim::shell
