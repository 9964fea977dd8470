// Walking an import's folder through descriptors: no link followed, nothing opened that could
// wait, a bounded number of entries.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exchange/import_batch.hpp"
#include "store/error.hpp"

namespace plim::exchange {

// One entry walk_folder meets that is not a folder it enters.
struct WalkEntry {
  int dir;                                  // the open folder holding it, for the *_at reads
  const std::string& name;                  // its name in dir
  const std::filesystem::path& path;        // the root's path joined with its place, for messages
  const std::vector<std::string>& folders;  // the folders between the root and it, outermost first
  const struct stat& st;                    // what it is, its link not followed
};

// Called for each entry; an error stops the walk with it.
using WalkVisit = std::function<store::Result<void>(const WalkEntry&)>;

// Calls visit for every entry below the open folder root_fd (root names it in messages) that is
// not a folder, in byte order of their paths (each folder's entries sorted, folders entered where
// they fall). Names starting with '.' (.git, .obsidian, the export's own record) are passed over
// without a word: such folders are not entered. Folders are entered without following links;
// one that cannot be opened or listed, or lies more than kMaxFolderDepth folders down, is added
// to skipped with the reason. Errors: root cannot be listed ("<root>: <why>"), more than
// kMaxFolderEntries entries in all ("<root> holds more than 250000 files and folders: import a
// smaller folder"), or visit's own. Runs on the caller's thread.
store::Result<void> walk_folder(int root_fd, const std::filesystem::path& root,
                                std::vector<Skipped>& skipped, const WalkVisit& visit);

// Whether a name is hidden, so never walked: it starts with '.'.
inline bool is_hidden_name(const std::string& name) { return name.starts_with('.'); }

}  // namespace plim::exchange
