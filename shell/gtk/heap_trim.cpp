// Trims the heap and cairo's X shared memory once the window has stopped painting, or every few
// seconds while it paints on.
#include "shell/gtk/heap_trim.hpp"

#include <algorithm>

#include "shell/gtk/x_shared_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plim::shell {
namespace {

constexpr gint64 kQuietMicros = G_USEC_PER_SEC;
constexpr gint64 kBusyMicros = 2 * G_USEC_PER_SEC;

struct QuietSource {
  GSource source;
  gint64 busy_since;     // the first frame after the last trim; -1 when none came yet
  GdkDisplay* display;   // the window's (displays outlive their windows); null before watch
};

gboolean dispatch_quiet(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);  // asleep until the next frame
  auto* quiet = reinterpret_cast<QuietSource*>(source);
  quiet->busy_since = -1;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  release_x_shared_memory(quiet->display);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs quiet_funcs = {nullptr, nullptr, dispatch_quiet, nullptr, nullptr, nullptr};

}  // namespace

HeapTrimmer::~HeapTrimmer() {
  if (quiet_ != nullptr) {
    g_source_destroy(quiet_);
    g_source_unref(quiet_);
  }
}

void HeapTrimmer::watch(GtkWidget* window) {
  if (quiet_ != nullptr) return;
  quiet_ = g_source_new(&quiet_funcs, sizeof(QuietSource));
  reinterpret_cast<QuietSource*>(quiet_)->busy_since = -1;
  reinterpret_cast<QuietSource*>(quiet_)->display = gtk_widget_get_display(window);
  g_source_set_static_name(quiet_, "plim heap trim");
  g_source_set_priority(quiet_, G_PRIORITY_LOW);
  g_source_attach(quiet_, nullptr);
  // A window realized again gets a new surface and with it a new clock.
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
  if (gtk_widget_get_realized(window)) on_realize(window, this);
}

void HeapTrimmer::on_realize(GtkWidget* window, gpointer self) {
  // The clock belongs to the window's surface and goes with it, taking the handler along.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), self);
  }
}

void HeapTrimmer::on_after_paint(GdkFrameClock*, gpointer self) {
  GSource* quiet = static_cast<HeapTrimmer*>(self)->quiet_;
  gint64& busy_since = reinterpret_cast<QuietSource*>(quiet)->busy_since;
  const gint64 now = g_source_get_time(quiet);
  if (busy_since < 0) busy_since = now;
  g_source_set_ready_time(quiet, std::min(now + kQuietMicros, busy_since + kBusyMicros));
}

}  // namespace plim::shell
