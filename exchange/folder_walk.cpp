// A depth-first walk over openat and fstatat, sorted per folder, counting every name listed.
#include "exchange/folder_walk.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/file_at.hpp"
#include "exchange/import_limits.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;

// State for one walk, shared by all levels of the recursion: folders_ is the chain from the root
// to the folder being listed, and seen_ is the total of names listed so far. The references belong
// to the caller and must outlive the walk.
class Walk {
 public:
  Walk(const fs::path& root, std::vector<Skipped>& skipped, const WalkVisit& visit)
      : root_(root), skipped_(skipped), visit_(visit) {}

  // Lists dir (at path) and visits or enters each of its entries. A listing that fails below the
  // root is skipped; at the root it is the walk's error.
  store::Result<void> folder(int dir, const fs::path& path) {
    // The listing gets just what is left of the limit, so one huge folder cannot exceed it. EFBIG
    // therefore ends the whole walk, even below the root, while other failures there skip one
    // folder.
    auto names = base::folder_names(dir, path, kMaxFolderEntries - seen_);
    if (!names) {
      if (names.error().code == EFBIG) return too_many();
      // An empty chain means this is the root.
      if (folders_.empty()) return std::unexpected(store::Error{names.error().message()});
      skipped_.push_back({path, names.error().reason()});
      return {};
    }
    // Hidden names are counted too, as they are passed over later.
    seen_ += names->size();
    std::ranges::sort(*names);
    for (const std::string& name : *names) {
      if (is_hidden_name(name)) continue;
      const fs::path at = path / name;
      struct stat st {};
      // A link is examined itself, so even one that points to a folder is not entered but handed
      // to visit.
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        skipped_.push_back({at, std::generic_category().message(errno)});
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        // The entry refers to locals and to folders_, which change as the walk goes on; a visitor
        // must copy what it keeps.
        if (auto r = visit_({dir, name, at, folders_, st}); !r) return r;
        continue;
      }
      // A folder at the deepest level still has its files visited; just its subfolders are
      // skipped.
      if (folders_.size() >= kMaxFolderDepth) {
        skipped_.push_back(
            {at, "nested more than " + std::to_string(kMaxFolderDepth) + " folders deep"});
        continue;
      }
      auto sub = base::open_folder_at(dir, name, false, 0, at);
      if (!sub) {
        // The entry may have changed since fstatat, so the open can still find something other
        // than a folder; the reason is then what it found.
        skipped_.push_back({at, sub.error().step == base::FileStep::not_regular
                                    ? std::string(sub.error().kind)
                                    : sub.error().reason()});
        continue;
      }
      // The chain is restored before the result is looked at, so it stays right on errors too. The
      // parent's descriptor stays open meanwhile, so the depth limit also bounds the open
      // descriptors.
      folders_.push_back(name);
      auto r = folder(sub->get(), at);
      folders_.pop_back();
      if (!r) return r;
    }
    return {};
  }

 private:
  store::Result<void> too_many() const {
    return std::unexpected(store::Error{root_.string() + " holds more than " +
                                        std::to_string(kMaxFolderEntries) +
                                        " files and folders: import a smaller folder"});
  }

  const fs::path& root_;
  std::vector<Skipped>& skipped_;
  const WalkVisit& visit_;
  std::vector<std::string> folders_;
  std::size_t seen_ = 0;
};

}  // namespace

store::Result<void> walk_folder(int root_fd, const fs::path& root, std::vector<Skipped>& skipped,
                                const WalkVisit& visit) {
  return Walk(root, skipped, visit).folder(root_fd, root);
}

}  // namespace plim::exchange
