// Note history: recording earlier states, thinning them, listing, reading, restoring, clearing.
#include <algorithm>
#include <map>
#include <set>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/history_schema.hpp"
#include "store/history_thinning.hpp"

namespace plim::store {

namespace {

// A difference is kept only when it is at most 1/kDiffShare of the state compressed alone;
// otherwise the state is stored whole and later states are taken against it. 2 keeps more
// differences than 3 (history_bench: 3,630 full states of 10,311 against 4,814).
constexpr std::size_t kDiffShare = 2;
// A full state serves at most this many differences, so that thinning rewrites few of them
// when it drops the full state.
constexpr std::int64_t kMaxDependents = 64;

template <class T>
Result<T> fail(Error e) {
  return std::unexpected(std::move(e));
}

history::State state_of(const Note& n) { return {n.title, n.body, n.tags}; }

}  // namespace

Result<std::optional<std::string>> Db::Impl::history_bytes(std::string_view id,
                                                           std::int64_t revision) {
  std::optional<std::int64_t> base;
  std::string frame;
  {
    auto use = stmts.use(sqltext::kHistoryRow);
    if (!use) return fail<std::optional<std::string>>(std::move(use.error()));
    use->bind(1, revision);
    use->bind(2, id);
    auto row = use->step();
    if (!row) return fail<std::optional<std::string>>(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    if (!use->is_null(0)) base = use->int64(0);
    frame = std::string(use->blob_view(1));
  }
  std::string reference;
  if (base) {
    auto use = stmts.use(sqltext::kHistoryRow);
    if (!use) return fail<std::optional<std::string>>(std::move(use.error()));
    use->bind(1, *base);
    use->bind(2, id);
    auto row = use->step();
    if (!row) return fail<std::optional<std::string>>(std::move(row.error()));
    if (!*row || !use->is_null(0)) {
      return fail<std::optional<std::string>>(Error{"history state is damaged"});
    }
    auto full = history::decompress(use->blob_view(1));
    if (!full) return fail<std::optional<std::string>>(std::move(full.error()));
    reference = std::move(*full);
  }
  auto bytes = history::decompress(frame, reference);
  if (!bytes) return fail<std::optional<std::string>>(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Result<bool> Db::Impl::record_history(std::string_view id, bool only_if_stood) {
  if (only_if_stood) {
    auto use = stmts.use(sqltext::kHistoryUpdatedAt);
    if (!use) return fail<bool>(std::move(use.error()));
    use->bind(1, id);
    auto row = use->step();
    if (!row) return fail<bool>(std::move(row.error()));
    if (!*row || now() - use->int64(0) < history::kStood) return false;
  }
  auto note = get_note_internal(id);
  if (!note) return fail<bool>(std::move(note.error()));
  if (!*note) return false;
  const std::string bytes = history::encode(state_of(**note));

  // Revisions: the newest state (for the same text) and the newest full state (to differ from).
  auto single = [&](const char* sql, std::optional<std::int64_t> second =
                                         std::nullopt) -> Result<std::optional<std::int64_t>> {
    auto use = stmts.use(sql);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    if (second) use->bind(2, *second);
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(use->int64(0));
  };
  auto newest = single(sqltext::kHistoryNewest);
  if (!newest) return fail<bool>(std::move(newest.error()));
  if (*newest) {
    auto last = history_bytes(id, **newest);
    if (!last) return fail<bool>(std::move(last.error()));
    if (*last && **last == bytes) return false;
  }
  auto full = history::compress(bytes);
  if (!full) return fail<bool>(std::move(full.error()));
  std::optional<std::int64_t> base;
  std::string data = std::move(*full);
  auto key = single(sqltext::kHistoryKeyframe);
  if (!key) return fail<bool>(std::move(key.error()));
  if (*key) {
    auto dependents = single(sqltext::kHistoryDependents, **key);
    if (!dependents) return fail<bool>(std::move(dependents.error()));
    if (dependents->value_or(0) < kMaxDependents) {
      auto key_bytes = history_bytes(id, **key);
      if (!key_bytes) return fail<bool>(std::move(key_bytes.error()));
      if (*key_bytes) {
        auto diff = history::compress(bytes, **key_bytes);
        if (!diff) return fail<bool>(std::move(diff.error()));
        if (diff->size() * kDiffShare <= data.size()) {
          base = **key;
          data = std::move(*diff);
        }
      }
    }
  }
  {
    auto use = stmts.use(sqltext::kHistoryInsert);
    if (!use) return fail<bool>(std::move(use.error()));
    use->bind(1, id);
    use->bind(2, (*note)->updated_at);
    use->bind(3, std::string_view((*note)->title));
    use->bind(4, static_cast<std::int64_t>((*note)->title.size() + (*note)->body.size()));
    if (base) use->bind(5, *base);
    use->bind_blob(6, data);
    if (auto r = use->run(); !r) return fail<bool>(std::move(r.error()));
  }
  if (auto r = thin_note_history(id); !r) return fail<bool>(std::move(r.error()));
  return true;
}

Result<std::int64_t> Db::Impl::thin_note_history(std::string_view id) {
  std::vector<history::Dated> dated;
  std::map<std::int64_t, std::int64_t> base_of;  // difference -> its full state
  {
    auto use = stmts.use(sqltext::kHistoryDated);
    if (!use) return fail<std::int64_t>(std::move(use.error()));
    use->bind(1, id);
    auto walked = use->each_row([&](const sql::Use& row) {
      dated.push_back({row.int64(0), row.int64(1)});
      if (!row.is_null(2)) base_of[row.int64(0)] = row.int64(2);
    });
    if (!walked) return fail<std::int64_t>(std::move(walked.error()));
  }
  const auto drop = history::to_drop(dated, now());
  if (drop.empty()) return 0;
  const std::set<std::int64_t> dropped(drop.begin(), drop.end());

  // Differences that survive their full state: the newest of them becomes the full state of
  // the rest.
  std::map<std::int64_t, std::vector<std::int64_t>> orphans;  // dropped full state -> kept diffs
  for (const auto& [diff, base] : base_of) {
    if (dropped.contains(base) && !dropped.contains(diff)) orphans[base].push_back(diff);
  }
  auto rewrite = [&](std::int64_t revision, std::optional<std::int64_t> base,
                     const std::string& data) -> Result<void> {
    auto use = stmts.use(sqltext::kHistoryRewrite);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, revision);
    if (base) use->bind(2, *base);
    use->bind_blob(3, data);
    return use->run();
  };
  for (auto& [old_base, diffs] : orphans) {
    std::sort(diffs.begin(), diffs.end(), std::greater<>());
    std::vector<std::string> texts;
    for (const std::int64_t d : diffs) {
      auto bytes = history_bytes(id, d);
      if (!bytes) return fail<std::int64_t>(std::move(bytes.error()));
      if (!*bytes) return fail<std::int64_t>(Error{"history state is damaged"});
      texts.push_back(std::move(**bytes));
    }
    auto full = history::compress(texts[0]);
    if (!full) return fail<std::int64_t>(std::move(full.error()));
    if (auto r = rewrite(diffs[0], std::nullopt, *full); !r) {
      return fail<std::int64_t>(std::move(r.error()));
    }
    for (std::size_t i = 1; i < diffs.size(); ++i) {
      auto diff = history::compress(texts[i], texts[0]);
      if (!diff) return fail<std::int64_t>(std::move(diff.error()));
      if (auto r = rewrite(diffs[i], diffs[0], *diff); !r) {
        return fail<std::int64_t>(std::move(r.error()));
      }
    }
  }
  for (const std::int64_t r : drop) {
    auto use = stmts.use(sqltext::kHistoryDrop);
    if (!use) return fail<std::int64_t>(std::move(use.error()));
    use->bind(1, r);
    if (auto done = use->run(); !done) return fail<std::int64_t>(std::move(done.error()));
  }
  return static_cast<std::int64_t>(drop.size());
}

void Db::set_clock(Clock clock) {
  std::lock_guard guard(impl_->lock);
  impl_->clock = std::move(clock);
}

Result<bool> Db::checkpoint_history(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return fail<bool>(std::move(tx.error()));
  auto added = impl_->record_history(id, false);
  if (!added) return added;
  if (auto r = tx->commit(); !r) return fail<bool>(std::move(r.error()));
  return added;
}

Result<std::vector<HistoryEntry>> Db::note_history(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(sqltext::kHistoryList);
  if (!use) return fail<std::vector<HistoryEntry>>(std::move(use.error()));
  use->bind(1, id);
  std::vector<HistoryEntry> out;
  auto walked = use->each_row([&](const sql::Use& row) {
    out.push_back({row.int64(0), row.int64(1), row.text(2), row.int64(3)});
  });
  if (!walked) return fail<std::vector<HistoryEntry>>(std::move(walked.error()));
  return out;
}

Result<std::optional<Revision>> Db::get_revision(std::string_view id, std::int64_t revision) {
  std::lock_guard guard(impl_->lock);
  // One read transaction, so that the state and its full state are read at one moment.
  auto tx = sql::Transaction::begin(impl_->conn.get(), sql::Transaction::Kind::kDeferred);
  if (!tx) return fail<std::optional<Revision>>(std::move(tx.error()));
  auto bytes = impl_->history_bytes(id, revision);
  if (!bytes) return fail<std::optional<Revision>>(std::move(bytes.error()));
  if (!*bytes) return std::optional<Revision>{};
  auto state = history::decode(**bytes);
  if (!state) return fail<std::optional<Revision>>(std::move(state.error()));
  std::int64_t saved_at = 0;
  {
    auto use = impl_->stmts.use(sqltext::kHistoryRow);
    if (!use) return fail<std::optional<Revision>>(std::move(use.error()));
    use->bind(1, revision);
    use->bind(2, id);
    auto row = use->step();
    if (!row) return fail<std::optional<Revision>>(std::move(row.error()));
    if (*row) saved_at = use->int64(2);
  }
  return std::optional<Revision>(
      Revision{std::move(state->title), std::move(state->body), std::move(state->tags), saved_at});
}

Result<std::optional<Note>> Db::restore_revision(std::string_view id, std::int64_t revision) {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return fail<std::optional<Note>>(std::move(tx.error()));
  auto bytes = impl_->history_bytes(id, revision);
  if (!bytes) return fail<std::optional<Note>>(std::move(bytes.error()));
  if (!*bytes) return std::optional<Note>{};
  auto state = history::decode(**bytes);
  if (!state) return fail<std::optional<Note>>(std::move(state.error()));
  // The text being replaced becomes a state first, so that the restore can be undone.
  if (auto r = impl_->record_history(id, false); !r) {
    return fail<std::optional<Note>>(std::move(r.error()));
  }
  {
    auto use = impl_->stmts.use(sqltext::kHistorySetText);
    if (!use) return fail<std::optional<Note>>(std::move(use.error()));
    use->bind(1, std::string_view(state->title));
    use->bind(2, std::string_view(state->body));
    use->bind(3, impl_->now());
    use->bind(4, id);
    if (auto r = use->run(); !r) return fail<std::optional<Note>>(std::move(r.error()));
  }
  {
    auto use = impl_->stmts.use(sqltext::kHistoryClearTags);
    if (!use) return fail<std::optional<Note>>(std::move(use.error()));
    use->bind(1, id);
    if (auto r = use->run(); !r) return fail<std::optional<Note>>(std::move(r.error()));
  }
  for (const auto& tag : state->tags) {
    auto use = impl_->stmts.use(sqltext::kAddTag);
    if (!use) return fail<std::optional<Note>>(std::move(use.error()));
    use->bind(1, id);
    use->bind(2, std::string_view(tag));
    if (auto r = use->run(); !r) return fail<std::optional<Note>>(std::move(r.error()));
  }
  auto note = impl_->get_note_internal(id);
  if (!note) return note;
  if (auto r = tx->commit(); !r) return fail<std::optional<Note>>(std::move(r.error()));
  return note;
}

Result<std::int64_t> Db::clear_history(std::optional<std::string_view> id) {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(id ? sqltext::kHistoryClearOne : sqltext::kHistoryClearAll);
  if (!use) return fail<std::int64_t>(std::move(use.error()));
  if (id) use->bind(1, *id);
  if (auto r = use->run(); !r) return fail<std::int64_t>(std::move(r.error()));
  return sqlite3_changes64(impl_->conn.get());
}

Result<std::int64_t> Db::thin_history() {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return fail<std::int64_t>(std::move(tx.error()));
  std::vector<std::string> ids;
  {
    auto use = impl_->stmts.use(sqltext::kHistoryNotes);
    if (!use) return fail<std::int64_t>(std::move(use.error()));
    auto walked = use->each_row([&](const sql::Use& row) { ids.push_back(row.text(0)); });
    if (!walked) return fail<std::int64_t>(std::move(walked.error()));
  }
  std::int64_t total = 0;
  for (const auto& id : ids) {
    auto n = impl_->thin_note_history(id);
    if (!n) return n;
    total += *n;
  }
  if (auto r = tx->commit(); !r) return fail<std::int64_t>(std::move(r.error()));
  return total;
}

}  // namespace plim::store
