// Note lists answered as JSON text, written from the rows without building notes first.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/json_text.hpp"

namespace plim::store {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// A first list reserves the database file's size (which also holds the full-text index), at least
// room for "[]" and at most this much.
constexpr std::int64_t kMinEstimate = 2;
constexpr std::int64_t kMaxEstimate = std::int64_t{512} << 20;

// Note id -> the JSON array text of its tags, for every note that has tags.
using TagTexts = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

}  // namespace

Result<std::string> Db::list_json() {
  auto parts = list_json_parts(std::numeric_limits<std::size_t>::max());
  if (!parts) return std::unexpected(std::move(parts.error()));
  return std::move(parts->front());
}

Result<std::vector<std::string>> Db::list_json_parts(std::size_t per_part, NoteText text) {
  per_part = std::max<std::size_t>(per_part, 1);
  std::lock_guard guard(impl_->lock);
  TagTexts tags;
  {
    auto use = impl_->stmts.use(sqltext::kAllTags);
    if (!use) return std::unexpected(std::move(use.error()));
    std::string* current = nullptr;  // rows come grouped by note
    std::string current_id;
    for (;;) {
      auto row = use->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      const std::string_view id = use->text_view(0);
      if (current == nullptr || id != current_id) {
        if (current != nullptr) *current += ']';
        current_id = id;
        current = &tags[current_id];
        *current += '[';
      } else {
        *current += ',';
      }
      append_json_string(*current, use->text_view(1));
    }
    if (current != nullptr) *current += ']';
  }

  // The first list of a connection reserves the file's size, which holds the notes' text
  // among the rest (reserved pages never written cost address space only); later lists the
  // last list's size and a margin. A list in parts reserves for each part the size of the
  // one before it.
  std::size_t estimate = impl_->list_json_size + impl_->list_json_size / 16 + 2;
  if (impl_->list_json_size == 0) {
    auto use = impl_->stmts.use(sqltext::kFileSize);
    if (!use) return std::unexpected(std::move(use.error()));
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row)
      estimate = static_cast<std::size_t>(std::clamp(use->int64(0), kMinEstimate, kMaxEstimate));
  }
  const bool whole = per_part == std::numeric_limits<std::size_t>::max();
  std::vector<std::string> parts(1);
  reserve_text(parts.back(), whole ? estimate : std::size_t{2});
  parts.back() += '[';
  std::size_t in_part = 0;
  std::size_t total_size = 0;
  // The rows are the list order a search needs; keep it, which spares the first search reading it.
  std::vector<std::int64_t> rowids;
  std::vector<std::string> ids;
  std::vector<std::int64_t> updated;
  std::string scratch;
  auto use = impl_->stmts.use(sqltext::kList);
  if (!use) return std::unexpected(std::move(use.error()));
  for (;;) {
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    if (in_part == per_part) {
      parts.back() += ']';
      total_size += parts.back().size();
      const std::size_t last = parts.back().size();
      parts.emplace_back();
      reserve_text(parts.back(), last + last / 16);
      parts.back() += '[';
      in_part = 0;
    }
    std::string& out = parts.back();
    if (in_part++ > 0) out += ',';
    const std::string_view id = use->text_view(0);
    rowids.push_back(use->int64(6));
    ids.emplace_back(id);
    updated.push_back(use->int64(5));
    const auto found = tags.find(id);
    const std::string_view body = use->text_view(2);
    append_note_json(out, id, use->text_view(1),
                     text == NoteText::kBody ? body : list_preview(body, scratch),
                     found == tags.end() ? std::string_view("[]") : found->second,
                     use->int64(3) != 0, use->int64(4), use->int64(5), text);
  }
  parts.back() += ']';
  total_size += parts.back().size();
  impl_->list_json_size = total_size;
  if (auto r = impl_->order.assign(impl_->conn.get(), std::move(rowids), std::move(ids),
                                   std::move(updated));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return parts;
}

Result<std::string> Db::search_json(std::string_view query) {
  auto found = search(query);
  if (!found) return std::unexpected(std::move(found.error()));
  return notes_json_text(*found);
}

}  // namespace plim::store
