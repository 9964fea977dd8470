// Keeping the page's text beside a remote version it has not seen, over the store's record of
// what rounds changed.
#include "sync/unseen.hpp"

#include "store/utf8.hpp"
#include "sync/merge.hpp"

namespace plim::sync {
namespace {

Result<void> from_store(store::Result<void> r) {
  if (!r) return std::unexpected(Error{std::move(r.error().message)});
  return {};
}

// Whether the page's text is the stored text as the page was shown it: the page only ever
// receives text as valid UTF-8, with U+FFFD for each ill-formed sequence of the stored bytes.
bool shows(const std::string& stored, std::string_view page) {
  if (stored == page) return true;
  return !store::is_valid_utf8(stored) && store::to_valid_utf8(stored) == page;
}

}  // namespace

Result<void> record_remote_changes(store::Db& db) { return from_store(db.record_remote_changes()); }

Result<void> number_remote_changes(store::Db& db, std::int64_t round) {
  return from_store(db.number_remote_changes(round));
}

Result<void> forget_remote_changes(store::Db& db, std::int64_t upto_round) {
  return from_store(db.forget_remote_changes(upto_round));
}

Result<void> keep_remote_text(store::Db& db, std::string_view id, std::string_view title,
                              std::string_view body) {
  const auto recorded = db.is_remote_change(id);
  if (!recorded || !*recorded) return {};
  auto stored = db.get(id);
  if (!stored) return std::unexpected(Error{stored.error().message});
  if (!*stored) {
    // Deleted by another device while this one still had it open: what was typed here lives on.
    auto made = db.create();
    if (!made) return std::unexpected(Error{made.error().message});
    auto kept = db.update(made->id, title, body, false);
    if (!kept) return std::unexpected(Error{kept.error().message});
  } else if (!shows((*stored)->title, title) || !shows((*stored)->body, body)) {
    auto copy = db.duplicate(id);
    if (!copy) return std::unexpected(Error{copy.error().message});
    auto kept = db.update(copy->id, conflict_title((*stored)->title, (*stored)->updated_at),
                          (*stored)->body, false);
    if (!kept) return std::unexpected(Error{kept.error().message});
  }
  return from_store(db.forget_remote_change(id));
}

}  // namespace plim::sync
