// The store's list held in parts between the page's calls.
#include "host/note_list_parts.hpp"

#include <utility>

namespace plim::host {

std::expected<std::string, std::string> NoteListParts::begin(store::Db& db, std::size_t per_part,
                                                             store::NoteText text) {
  auto parts = db.list_json_parts(per_part, text);
  if (!parts) return std::unexpected(std::move(parts.error().message));
  std::lock_guard guard(lock_);
  held_id_ = ++last_id_;
  left_ = parts->size();
  taken_.assign(left_, false);
  parts_ = std::move(*parts);
  return "{\"list\":" + std::to_string(held_id_) + ",\"parts\":" + std::to_string(left_) + "}";
}

std::expected<std::string, std::string> NoteListParts::take(std::int64_t list, std::uint64_t part) {
  std::lock_guard guard(lock_);
  if (list <= 0 || list != held_id_ || part >= parts_.size() || taken_[part]) {
    return std::unexpected("note list " + std::to_string(list) +
                           " is not held (a newer one replaced it, or its part " +
                           std::to_string(part) + " was taken)");
  }
  taken_[part] = true;
  std::string text = std::exchange(parts_[part], std::string());
  if (--left_ == 0) {
    held_id_ = 0;
    parts_ = {};
    taken_ = {};
  }
  return text;
}

}  // namespace plim::host
