// The heap trimmer, in a real window under an X server: freed heap pages go back to the system
// once the window has stopped painting, and not while it paints.
#include "shell/gtk/heap_trim.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

TEST(HeapTrimmer, GivesFreedPagesBackOnceTheWindowStopsPainting) {
  // Drawn as the program draws, with cairo and no GL driver.
  set_drawing_environment();
  ASSERT_TRUE(gtk_init_check()) << "needs an X server (the test runs under xvfb-run)";
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  HeapTrimmer trimmer;
  trimmer.watch(window);
  gtk_window_present(GTK_WINDOW(window));
  spin(300);  // shown, with GTK's one-time allocations made

  // A 16 MiB block in the heap (not a mapping of its own), freed below a live allocation so that
  // glibc keeps its pages: only a trim gives them back.
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 32 << 20), 1);  // the largest threshold glibc takes
  ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 256 << 20), 1);
  constexpr std::size_t kSize = 16u << 20;
  auto* block = static_cast<char*>(std::malloc(kSize));
  void* above = std::malloc(1 << 20);  // carved from the heap's top, after the block
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + 64 * 1024) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + kSize) & ~(page - 1);
  std::free(block);
  ASSERT_GT(resident_share(begin, end), 0.9);

  const guint ticking = gtk_widget_add_tick_callback(window, keep_ticking, nullptr, nullptr);

  spin(2500);  // painting all along
  EXPECT_GT(resident_share(begin, end), 0.9) << "trimmed while the window was still painting";

  gtk_widget_remove_tick_callback(window, ticking);
  spin(3000);  // quiet for well over a second
  const double after = resident_share(begin, end);
  EXPECT_GE(after, 0);
  EXPECT_LT(after, 0.1) << "freed pages still resident after the window went quiet";

  gtk_window_destroy(GTK_WINDOW(window));
  std::free(above);
}

}  // namespace
}  // namespace plim::shell
