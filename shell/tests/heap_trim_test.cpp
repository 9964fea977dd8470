// The heap trimmer, in a real window under an X server: freed heap pages go back to the system
// once the window has stopped painting or has painted on for a while, and not on every frame; so
// does the X shared memory cairo keeps after its uploads.
#include "shell/gtk/heap_trim.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool…) would rename GoogleTest's own names.
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/drawing_setup.hpp"
namespace plim::shell {
namespace {

// Share of the pages in [begin, end) that are resident; 0 once the heap has shrunk below them,
// -1 on any other failure.
double resident_share(std::uintptr_t begin, std::uintptr_t end) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0) {
    return errno == ENOMEM ? 0 : -1;
  }
  std::size_t resident = 0;
  for (unsigned char p : pages) resident += p & 1;
  return static_cast<double>(resident) / static_cast<double>(pages.size());
}

// Runs the default main context for about `ms` milliseconds.
void spin(int ms) {
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

gboolean keep_ticking(GtkWidget* widget, GdkFrameClock*, gpointer) {
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

// A 16 MiB block in the heap (not a mapping of its own), freed below a live allocation so that
// glibc keeps its pages: only a trim gives them back.
class FreedBlock {
 public:
  FreedBlock() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest threshold glibc takes
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    auto* block = static_cast<char*>(std::malloc(kSize));
    above_ = std::malloc(1 << 20);  // carved from the heap's top, after the block
    if (block == nullptr || above_ == nullptr) return;
    std::memset(block, 1, kSize);
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    begin_ = (reinterpret_cast<std::uintptr_t>(block) + 64 * 1024) & ~(page - 1);
    end_ = (reinterpret_cast<std::uintptr_t>(block) + kSize) & ~(page - 1);
    std::free(block);
  }
  FreedBlock(const FreedBlock&) = delete;
  FreedBlock& operator=(const FreedBlock&) = delete;
  ~FreedBlock() { std::free(above_); }

  // Share of its pages still resident; -1 if it could not be made.
  double resident() const { return end_ > begin_ ? resident_share(begin_, end_) : -1; }

 private:
  static constexpr std::size_t kSize = 16u << 20;
  void* above_ = nullptr;
  std::uintptr_t begin_ = 0, end_ = 0;
};

TEST(HeapTrimmer, GivesFreedPagesBackAfterAPauseOrALongRunOfFrames) {
  // Drawn as the program draws, with cairo and no GL driver.
  set_drawing_environment();
  ASSERT_TRUE(gtk_init_check()) << "needs an X server (the test runs under xvfb-run)";
  struct Case {
    const char* what;
    int paint_ms;       // frames from the moment the block is freed
    int look_after_ms;  // since the block was freed; frames go on if this is not later
    bool given_back;
  } const cases[] = {
      {"a second of frames keeps the pages for the next frame", 1000, 1000, false},
      {"a pause of a second after the frames gives them back", 300, 1800, true},
      {"frames going on for over two seconds give them back", 3000, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    HeapTrimmer trimmer;
    trimmer.watch(window);
    gtk_window_present(GTK_WINDOW(window));
    spin(1500);  // shown, with GTK's one-time allocations made and trimmed after the pause

    const FreedBlock block;
    ASSERT_GT(block.resident(), 0.9);
    const guint ticking = gtk_widget_add_tick_callback(window, keep_ticking, nullptr, nullptr);
    spin(c.paint_ms);
    if (c.look_after_ms > c.paint_ms) {
      gtk_widget_remove_tick_callback(window, ticking);
      spin(c.look_after_ms - c.paint_ms);
    }
    const double resident = block.resident();
    ASSERT_GE(resident, 0);
    if (c.given_back) {
      EXPECT_LT(resident, 0.1);
    } else {
      EXPECT_GT(resident, 0.9);
    }
    if (c.look_after_ms <= c.paint_ms) gtk_widget_remove_tick_callback(window, ticking);
    gtk_window_destroy(GTK_WINDOW(window));
    spin(100);
  }
}

// How many segments of System V shared memory (X shared memory) this process has attached.
int shared_memory_segments() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(" /SYSV") != std::string::npos;
  return n;
}

// Leaves cairo holding a pool of X shared memory, as a frame does whose last upload the server
// has not answered when the frame ends: an image uploaded to the window through cairo's shared
// memory and freed at once.
void upload_and_free_at_once(GtkWidget* window) {
  Display* x = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
  const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XWindowAttributes attributes{};
  XGetWindowAttributes(x, xid, &attributes);
  cairo_surface_t* target = cairo_xlib_surface_create(x, xid, attributes.visual, 200, 200);
  cairo_surface_t* image = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, 200, 200);
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(image);
  cairo_surface_destroy(target);
}

TEST(HeapTrimmer, GivesCairosXSharedMemoryBackAfterAPause) {
  set_drawing_environment();
  ASSERT_TRUE(gtk_init_check()) << "needs an X server (the test runs under xvfb-run)";
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  HeapTrimmer trimmer;
  trimmer.watch(window);
  gtk_window_present(GTK_WINDOW(window));
  spin(1500);
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) GTEST_SKIP() << "not an X11 display";

  const guint ticking = gtk_widget_add_tick_callback(window, keep_ticking, nullptr, nullptr);
  spin(300);
  gtk_widget_remove_tick_callback(window, ticking);
  spin(100);  // the last frame drawn; the trim is due a second after it
  upload_and_free_at_once(window);
  if (shared_memory_segments() == 0) GTEST_SKIP() << "cairo uses no X shared memory here";
  spin(1500);
  EXPECT_EQ(shared_memory_segments(), 0);
  gtk_window_destroy(GTK_WINDOW(window));
  spin(100);
}

}  // namespace
}  // namespace plim::shell
