// The scan line overlay in a real window under an X server: the line is drawn where its course
// says, as one band-sized node, over content that keeps every pointer event, and it goes away
// when the desktop turns animations off.
#include "shell/gtk/scan_line_overlay.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/gtk/drawing_setup.hpp"
#include "shell/scan_line.hpp"

namespace plim::shell {
namespace {

namespace sl = scan_line;

void spin(int ms) {
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

void fill_page(GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
  cairo_set_source_rgb(cr, 7 / 255.0, 7 / 255.0, 9 / 255.0);  // the page's background
  cairo_paint(cr);
}

// Renders widget as the window would draw it; answers its rows of blue values at column x.
std::vector<int> blue_column(GtkWidget* widget, int x) {
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  std::vector<int> column;
  if (node == nullptr) return column;
  GskRenderer* renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize(renderer, nullptr, nullptr);
  const graphene_rect_t area =
      GRAPHENE_RECT_INIT(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
  std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  for (int y = 0; y < height; ++y) column.push_back(pixels[(y * width + x) * 4]);  // B of BGRA
  g_object_unref(texture);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  gsk_render_node_unref(node);
  return column;
}

// The band's own node: what the layer above content appends, and its bounds.
graphene_rect_t layer_bounds(GtkWidget* layer) {
  GdkPaintable* paintable = gtk_widget_paintable_new(layer);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(layer),
                         gtk_widget_get_height(layer));
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0.0f, 0.0f, 0.0f, 0.0f);
  if (node != nullptr) {
    gsk_render_node_get_bounds(node, &bounds);
    gsk_render_node_unref(node);
  }
  return bounds;
}

class ScanLineOverlay : public testing::Test {
 protected:
  void SetUp() override {
    set_drawing_environment();
    ASSERT_TRUE(gtk_init_check()) << "needs an X server (the test runs under xvfb-run)";
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    content_ = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(content_), fill_page, nullptr, nullptr);
    overlay_ = scan_line_overlay_new(content_);
    window_ = gtk_window_new();
    // Covering the whole screen, the window holds the pointer and with it the keyboard focus
    // (Xvfb has no window manager): it is the active window, as the line needs.
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_child(GTK_WINDOW(window_), overlay_);
    gtk_window_present(GTK_WINDOW(window_));
    spin(300);
    // A pass starts only while the window is active; the focus follows the window's mapping.
    for (int i = 0; i < 100 && !gtk_window_is_active(GTK_WINDOW(window_)); ++i) spin(30);
    layer_ = gtk_widget_get_last_child(overlay_);
    ASSERT_NE(layer_, content_);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    spin(50);
  }

  GtkWidget* content_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* layer_ = nullptr;
};

TEST_F(ScanLineOverlay, DrawsTheLineWhereItsCourseSaysAsOneBandSizedNode) {
  ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(window_))) << "the window never became active";
  EXPECT_EQ(layer_bounds(layer_).size.height, 0) << "drawn before it was started";

  const gint64 started = g_get_monotonic_time();
  scan_line_overlay_start(overlay_);
  spin(2000);
  // A window on a busy machine may not have drawn its first frame yet, and then has nothing to
  // render: try again, up to 5 s, timing the render that answered.
  gint64 before = 0, after = 0;
  std::vector<int> column;
  for (int i = 0; i < 100 && column.empty(); ++i) {
    if (i > 0) spin(50);
    before = g_get_monotonic_time();
    column = blue_column(overlay_, 320);
    after = g_get_monotonic_time();
  }

  const int height = gtk_widget_get_height(overlay_);
  ASSERT_EQ(static_cast<int>(column.size()), height);
  int line = 0;
  for (int y = 1; y < height; ++y) {
    if (column[y] > column[line]) line = y;
  }
  // Frames follow the clock 33 ms apart: the line lies between where the course put it a frame
  // before the render began and where it is when the render ended.
  const double low = sl::frame_at(before - started - sl::kFrameStep, height).top;
  const double high = sl::frame_at(after - started, height).top;
  EXPECT_GE(line, static_cast<int>(low) - 1);
  EXPECT_LE(line, static_cast<int>(high) + 1);
  EXPECT_EQ(column[line], 46) << "the line: 15 % accent over the page";
  EXPECT_EQ(column[line + 1], 16);
  EXPECT_EQ(column[line - 1], 16);
  EXPECT_EQ(column[line - 25], 9) << "no glow beyond the band";

  const graphene_rect_t band = layer_bounds(layer_);
  EXPECT_LE(band.size.height, sl::kBandHeight);
  EXPECT_EQ(band.size.width, gtk_widget_get_width(overlay_));
}

TEST_F(ScanLineOverlay, ContentKeepsThePointer) {
  scan_line_overlay_start(overlay_);
  spin(300);
  for (const double y : {1.0, 100.0, 300.0}) {
    EXPECT_EQ(gtk_widget_pick(overlay_, 320, y, GTK_PICK_DEFAULT), content_) << y;
  }
}

TEST_F(ScanLineOverlay, StaysStillWhenTheDesktopTurnsAnimationsOff) {
  ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(window_))) << "the window never became active";
  scan_line_overlay_start(overlay_);
  // On a busy machine the first frames may come late: wait for the line, up to 5 s.
  for (int i = 0; i < 100 && layer_bounds(layer_).size.height == 0; ++i) spin(50);
  ASSERT_GT(layer_bounds(layer_).size.height, 0);
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  for (int i = 0; i < 50 && layer_bounds(layer_).size.height != 0; ++i) spin(20);
  EXPECT_EQ(layer_bounds(layer_).size.height, 0);
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  spin(100);
  EXPECT_EQ(layer_bounds(layer_).size.height, 0) << "joined a pass midway";
}

}  // namespace
}  // namespace plim::shell
