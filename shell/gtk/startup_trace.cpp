// Writes each start-up moment once, when PLIM_STARTUP_TRACE asks for it.
#include "shell/gtk/startup_trace.hpp"

#include <glib.h>

#include <cstdio>
#include <set>
#include <string>

namespace plim::shell {

void trace_startup(std::string_view moment) {
  static const bool wanted = g_getenv("PLIM_STARTUP_TRACE") != nullptr;
  if (!wanted) return;
  static std::set<std::string, std::less<>> seen;
  if (seen.contains(moment)) return;
  seen.emplace(moment);
  std::fprintf(stderr, "%.*s %.1f\n", static_cast<int>(moment.size()), moment.data(),
               static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stderr);
}

}  // namespace plim::shell
