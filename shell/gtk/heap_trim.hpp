// Gives the user-interface process's freed heap pages, and the X shared memory cairo keeps for
// uploads, back to the system once the window has stopped painting for a moment, and now and then
// while it paints on.
#pragma once

#include <gtk/gtk.h>

namespace plim::shell {

// Every frame of the web view passes through window-sized image buffers in this process (GTK's
// paint surface, cairo's replay image and WebKit's copy of its backing store: some 3 MB each at
// the default size). glibc's heap keeps them once they are freed, so after any animation,
// scrolling or typing the heap stays some 10 MB above what is in use. Giving them back on every
// frame would fault the pages in again on the next one; this trims once the window has painted
// nothing for a second. Frames that go on without such a pause (the scan line sweeps for six
// seconds of every twelve, the first time right after start-up) would keep start-up's freed
// buffers all that while, 3 to 11 MB at 5 s after the launch; so while frames go on it also trims
// two seconds after the first frame since the last trim: three trims a sweep, each taking 0.1 to
// 1 ms. The first frame after a trim pays a few milliseconds of page faults to refill the buffers.
// Each trim also frees the X shared-memory pools cairo keeps after the uploads that needed them
// (release_x_shared_memory): some 3 MB after any repaint of the whole window, shared with the X
// server, which the scan line's frames would otherwise keep in use for the program's life.
//
// Main thread only, on the default main context. Must outlive the window it watches (the frame
// clock's handler points at it); destroying it cancels a pending trim.
class HeapTrimmer {
 public:
  HeapTrimmer() = default;
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;
  ~HeapTrimmer();

  // Starts watching window's frame clock; the window need not be realized yet. Once only.
  void watch(GtkWidget* window);

 private:
  static void on_realize(GtkWidget* window, gpointer self);
  static void on_after_paint(GdkFrameClock* clock, gpointer self);

  GSource* quiet_ = nullptr;  // owned; ready when a trim is due, idle otherwise
};

}  // namespace plim::shell
