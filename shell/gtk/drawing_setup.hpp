// How the GTK shell has GTK and WebKit draw: on the CPU, with no OpenGL loaded where none is used;
// and how WebKit's web process runs its scripts. Every environment variable the shell sets for
// GTK or WebKit is set here.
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

// The environment the web process is started with, set in this process for as long as the object
// lives and then given back its old values, so that nothing else started later (a browser opened
// for a link) inherits it. Make it before the first web view and keep it until that view has
// begun loading its page: WebKit starts the web process then, on the main thread. A web process
// WebKit starts again later (after a crash) runs with WebKit's defaults. A value the user set
// wins. Main thread only.
class WebProcessEnvironment {
 public:
  WebProcessEnvironment();
  ~WebProcessEnvironment();
  WebProcessEnvironment(const WebProcessEnvironment&) = delete;
  WebProcessEnvironment& operator=(const WebProcessEnvironment&) = delete;

 private:
  bool set_ = false;  // whether this object set the variable, and so unsets it
};

}  // namespace plim::shell
