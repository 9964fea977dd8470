// GFileMonitor over each watched folder (inotify on Linux): no polling, no cost while nothing
// changes.
#include "shell/folder_watch.hpp"

#include <gio/gio.h>

#include <utility>

namespace plim::shell {
namespace {

class GioFolderWatch final : public FolderWatch {
 public:
  ~GioFolderWatch() override { clear(); }

  // The sync runner hands over the same folders after every minute's round. The monitors stay as
  // they are then, unless something changed in a folder since they were made (a folder may have
  // gone and come back) or one of them could not be made (a folder not there yet): those are
  // made afresh, as a changed list is.
  void watch(const std::vector<std::filesystem::path>& folders, Changed changed) override {
    changed_ = std::move(changed);
    if (folders == folders_ && !stale_) return;
    clear();
    folders_ = folders;
    stale_ = false;
    for (const auto& folder : folders) {
      GFile* file = g_file_new_for_path(folder.c_str());
      GFileMonitor* monitor =
          g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
      g_object_unref(file);
      if (monitor == nullptr) {
        stale_ = true;
        continue;
      }
      g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), this);
      monitors_.push_back(monitor);
    }
  }

 private:
  static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    // Attribute changes (times, modes) bring nothing new to read.
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
    auto* self = static_cast<GioFolderWatch*>(data);
    self->stale_ = true;
    if (self->changed_) self->changed_();
  }

  void clear() {
    for (GFileMonitor* monitor : monitors_) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    monitors_.clear();
  }

  std::vector<GFileMonitor*> monitors_;
  std::vector<std::filesystem::path> folders_;  // what monitors_ were made for
  bool stale_ = false;
  Changed changed_;
};

}  // namespace

std::unique_ptr<FolderWatch> make_folder_watch() { return std::make_unique<GioFolderWatch>(); }

}  // namespace plim::shell
