// A GtkOverlay layer that draws the scan line over the web view at a capped frame rate.
#include "shell/gtk/scan_line_overlay.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "shell/gtk/impl.hpp"
#include "shell/scan_line.hpp"

namespace plim::shell {
namespace {

namespace sl = scan_line;

// A signal handler on an object the layer watches while it is mapped; holds a reference to the
// object until disconnected.
class Link {
 public:
  Link() = default;
  // A copy would hold the same handler id and reference, and both would be released twice.
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { reset(); }

  void connect(gpointer object, const char* signal, GCallback callback, gpointer data) {
    // Connecting again drops the earlier handler first, so a Link holds at most one.
    reset();
    object_ = G_OBJECT(g_object_ref(object));
    // Swapped, so data arrives as the callback's first argument: on_change receives the layer, not
    // the object that emitted the signal.
    id_ = g_signal_connect_swapped(object_, signal, callback, data);
  }
  void reset() {
    // A null object_ means nothing is connected, so reset may run repeatedly or on a Link that
    // layer_map left unconnected.
    if (object_ == nullptr) return;
    g_signal_handler_disconnect(object_, id_);
    g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  GObject* object_ = nullptr;
  gulong id_ = 0;
};

// What the layer keeps between calls. update() asks sweep for a step, stores the result in frame
// and sets the ready time of wake; layer_snapshot later draws from frame without stepping
// anything. sweep stays empty until scan_line_overlay_start, and until then update() yields no
// frame and no wake-up.
struct LayerState {
  GSource* wake = nullptr;  // owned; ready when the sweep asked to step again
  std::optional<sl::Sweep> sweep;
  std::optional<sl::Frame> frame;   // what the last snapshot drew
  cairo_surface_t* band = nullptr;  // owned; for band_width and band_scale
  int band_width = -1;
  int band_scale = 0;
  Link window_active, surface_state, surface_mapped, animations;
};

}  // namespace
}  // namespace plim::shell

G_DECLARE_FINAL_TYPE(PlimScanLine, plim_scan_line, PLIM, SCAN_LINE, GtkWidget)

struct _PlimScanLine {
  GtkWidget parent_instance;
  // GObject allocates the instance without running C++ constructors, so the C++ members live
  // behind a pointer, made in init and deleted in finalize.
  plim::shell::LayerState* state;  // owned
};

G_DEFINE_FINAL_TYPE(PlimScanLine, plim_scan_line, GTK_TYPE_WIDGET)

namespace plim::shell {
namespace {

struct WakeSource {
  // Must stay first: GLib hands back a GSource*, which dispatch_wake casts to WakeSource*.
  GSource source;
  // Borrowed; finalize destroys the source before the layer's state goes.
  PlimScanLine* layer;
};

bool animations_enabled(GtkWidget* widget) {
  gboolean enabled = TRUE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-enable-animations", &enabled, nullptr);
  return enabled;
}

// Whether the line may be drawn at all: started, shown on screen and not minimised, and the
// desktop not asking for still windows.
bool may_run(PlimScanLine* self) {
  GtkWidget* widget = GTK_WIDGET(self);
  // The mapped test also guards the lookups below, since a mapped widget has a native ancestor.
  if (!self->state->sweep || !gtk_widget_get_mapped(widget)) return false;
  if (!animations_enabled(widget)) return false;
  GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  if (surface == nullptr || !gdk_surface_get_mapped(surface)) return false;
  // Only toplevel surfaces carry a minimised state; other kinds skip this test.
  if (GDK_IS_TOPLEVEL(surface) &&
      (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED)) {
    return false;
  }
  return true;
}

bool window_active(PlimScanLine* self) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self));
  return GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root));
}

// Steps the sweep now and arranges the next wake-up.
void update(PlimScanLine* self) {
  LayerState& state = *self->state;
  std::optional<sl::Frame> frame;
  sl::Micros wake_at = -1;
  if (state.sweep) {
    const sl::Step step =
        state.sweep->step(g_get_monotonic_time(), may_run(self), window_active(self),
                          gtk_widget_get_height(GTK_WIDGET(self)));
    frame = step.frame;
    wake_at = step.wake_at;
  }
  // The old frame counts too: when a pass ends, frame is empty but state.frame is not, and one
  // more draw is needed to erase the line. With both empty, nothing is redrawn.
  if (frame || state.frame) gtk_widget_queue_draw(GTK_WIDGET(self));
  state.frame = frame;
  // A ready time of -1 means no wake-up; a time already past makes the source ready at once.
  g_source_set_ready_time(state.wake, wake_at);
}

gboolean dispatch_wake(GSource* source, GSourceFunc, gpointer) {
  // GLib does not clear a ready time that has passed, so the source would stay ready; update()
  // then sets the next one.
  g_source_set_ready_time(source, -1);
  update(reinterpret_cast<WakeSource*>(source)->layer);
  // Removing the source here would end all later wake-ups, as the same one serves for the layer's
  // whole life.
  return G_SOURCE_CONTINUE;
}

// With no prepare or check function, the ready time alone decides when the source is dispatched.
GSourceFuncs wake_funcs = {nullptr, nullptr, dispatch_wake, nullptr, nullptr, nullptr};

void on_change(PlimScanLine* self) { update(self); }

// The band as a cairo surface at the widget's width and scale, made again only when they change.
cairo_surface_t* band_surface(LayerState& state, int width, int scale) {
  if (state.band != nullptr && state.band_width == width && state.band_scale == scale) {
    return state.band;
  }
  if (state.band != nullptr) cairo_surface_destroy(state.band);
  const sl::Band band = sl::render_band(width, scale);
  state.band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, band.width, band.height);
  state.band_width = width;
  state.band_scale = scale;
  // cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
  cairo_surface_flush(state.band);
  unsigned char* data = cairo_image_surface_get_data(state.band);
  const int stride = cairo_image_surface_get_stride(state.band);
  // Null when cairo could not create the surface; the copy is then skipped.
  if (data != nullptr) {
    // Copied row by row because cairo chooses its own stride in bytes, while the rows of
    // band.pixels are packed. At width 800 and scale 2 a row holds 1600 pixels, or 6400 bytes.
    for (int j = 0; j < band.height; ++j) {
      std::memcpy(data + static_cast<std::size_t>(j) * stride,
                  band.pixels.data() + static_cast<std::size_t>(j) * band.width,
                  static_cast<std::size_t>(band.width) * sizeof(std::uint32_t));
    }
  }
  cairo_surface_mark_dirty(state.band);
  // Lets the surface be placed in logical units: 1600 pixels at scale 2 measure 800.
  cairo_surface_set_device_scale(state.band, scale, scale);
  return state.band;
}

void layer_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  LayerState& state = *PLIM_SCAN_LINE(widget)->state;
  if (!state.frame || state.frame->opacity <= 0) return;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (width <= 0 || height <= 0) return;
  // On whole device pixels, so the band is copied, never resampled.
  const double top = std::round(state.frame->top * scale) / scale - sl::kGlow;
  // At the start of a pass the frame's top is 0, so top is -kGlow and the upper glow is cut off at
  // the widget's edge; the lower end is cut likewise. As for the rounding, 10.3 at scale 2 becomes
  // 21 device pixels, or 10.5.
  const double from = std::max(top, 0.0);
  const double to = std::min(top + sl::kBandHeight, static_cast<double>(height));
  if (to <= from) return;
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(
      0.0f, static_cast<float>(from), static_cast<float>(width), static_cast<float>(to - from));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  // Placed at the uncut top, since the context uses widget coordinates and the node's bounds do
  // the clipping.
  cairo_set_source_surface(cr, band_surface(state, width, scale), 0, top);
  // Opacity is applied while painting, so a fade reuses the cached band.
  cairo_paint_with_alpha(cr, state.frame->opacity);
  cairo_destroy(cr);
}

void layer_map(GtkWidget* widget) {
  // The parent's map comes first: may_run needs the widget to be mapped by the time update() runs
  // below.
  GTK_WIDGET_CLASS(plim_scan_line_parent_class)->map(widget);
  auto* self = PLIM_SCAN_LINE(widget);
  LayerState& state = *self->state;
  auto changed = G_CALLBACK(on_change);
  if (GtkRoot* root = gtk_widget_get_root(widget); GTK_IS_WINDOW(root)) {
    state.window_active.connect(root, "notify::is-active", changed, self);
  }
  if (GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget))) {
    state.surface_mapped.connect(surface, "notify::mapped", changed, self);
    if (GDK_IS_TOPLEVEL(surface))
      state.surface_state.connect(surface, "notify::state", changed, self);
  }
  state.animations.connect(gtk_widget_get_settings(widget), "notify::gtk-enable-animations",
                           changed, self);
  // The signals report only later changes, so the state at mapping time is read here.
  update(self);
}

void layer_unmap(GtkWidget* widget) {
  auto* self = PLIM_SCAN_LINE(widget);
  LayerState& state = *self->state;
  state.window_active.reset();
  state.surface_mapped.reset();
  state.surface_state.reset();
  state.animations.reset();
  GTK_WIDGET_CLASS(plim_scan_line_parent_class)->unmap(widget);
  // Runs after the parent's unmap so that may_run answers false; the sweep then forgets its
  // current pass and next start, and the stored frame is cleared.
  update(self);
}

}  // namespace
}  // namespace plim::shell

static void plim_scan_line_finalize(GObject* object) {
  plim::shell::LayerState* state = PLIM_SCAN_LINE(object)->state;
  // Destroying detaches the source from the main context, so it cannot fire with a dead layer; the
  // unref then gives up the reference held since g_source_new.
  g_source_destroy(state->wake);
  g_source_unref(state->wake);
  if (state->band != nullptr) cairo_surface_destroy(state->band);
  // Also disconnects any Link still connected, through its destructor.
  delete state;
  G_OBJECT_CLASS(plim_scan_line_parent_class)->finalize(object);
}

static void plim_scan_line_class_init(PlimScanLineClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = plim_scan_line_finalize;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->snapshot = plim::shell::layer_snapshot;
  widget->map = plim::shell::layer_map;
  widget->unmap = plim::shell::layer_unmap;
}

static void plim_scan_line_init(PlimScanLine* self) {
  self->state = new plim::shell::LayerState();
  GSource* wake = g_source_new(&plim::shell::wake_funcs, sizeof(plim::shell::WakeSource));
  reinterpret_cast<plim::shell::WakeSource*>(wake)->layer = self;
  g_source_set_static_name(wake, "plim scan line");
  // Attached to the default main context. A new source has no ready time, so it stays quiet until
  // update() sets one.
  g_source_attach(wake, nullptr);
  self->state->wake = wake;
  GtkWidget* widget = GTK_WIDGET(self);
  // The layer lies over the content, so it must be passed over when GTK picks the widget under the
  // pointer.
  gtk_widget_set_can_target(widget, FALSE);
  gtk_widget_set_can_focus(widget, FALSE);
}

namespace plim::shell {

GtkWidget* scan_line_overlay_new(GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay),
                          GTK_WIDGET(g_object_new(plim_scan_line_get_type(), nullptr)));
  return overlay;
}

void scan_line_overlay_start(GtkWidget* overlay) {
  // The overlay's children include the content as well, so the layer is found by its type.
  for (GtkWidget* child = gtk_widget_get_first_child(overlay); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (!PLIM_IS_SCAN_LINE(child)) continue;
    auto* self = PLIM_SCAN_LINE(child);
    if (self->state->sweep) return;
    // Uses the same clock as the step in update(), which compares its times with this one.
    self->state->sweep.emplace(g_get_monotonic_time());
    // Needed when the layer is already mapped: the update made at mapping found no sweep and set
    // no wake-up.
    update(self);
    return;
  }
}

void hide_page_scan_line(WebKitUserContentManager* manager) {
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  // A user style sheet outranks the page's own rules, important ones included.
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      "#app::after { content: none !important; animation: none !important; }",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, sheet);
  // The manager keeps its own reference.
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace plim::shell
