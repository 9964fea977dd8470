// Watching folders for entries that appear, change or go: the shell's file monitor, for the sync
// folder that another program fills.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace plim::shell {

class FolderWatch {
 public:
  using Changed = std::function<void()>;
  virtual ~FolderWatch() = default;
  // Replaces the watched folders (an empty list watches nothing). changed is called on the
  // user-interface thread after an entry of one of them was created, changed, renamed or
  // deleted; a folder that does not exist is skipped. User-interface thread only.
  virtual void watch(const std::vector<std::filesystem::path>& folders, Changed changed) = 0;
};

// The platform's file monitor.
std::unique_ptr<FolderWatch> make_folder_watch();

}  // namespace plim::shell
