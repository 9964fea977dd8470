// Note history: recording earlier states, thinning them, listing, reading, restoring, clearing.
#include <algorithm>
#include <map>
#include <set>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/history_schema.hpp"
#include "store/history_thinning.hpp"
#include "store/note_limits.hpp"

namespace plim::store {

namespace {

// States are kept as a chain per note: each is compressed against the note's state recorded
// just before it (most of a state is the text it came from), and a full state starts the chain
// again at least every kMaxChain states, so reading any state takes at most kMaxChain
// decompressions of a note's size (a few microseconds each for a note of a few kilobytes).
// history_bench (a simulated year on 10,000 notes): differences from the note's newest full
// state (a star around it, a new full state once a difference passed half its size) kept 26.2 %
// of the live text; the chain keeps 22.4 % (3,123 full states of 10,314, most of them the one
// state of a note edited once), reads a state in 0.014 ms (median) and records one in a save of
// 0.33 ms against 0.24 ms for today's save.
constexpr std::size_t kMaxChain = 32;
// A difference at most 1/kSmallDiff of the state's bytes is taken without compressing the
// state alone to compare: a full state of text is never that small.
constexpr std::size_t kSmallDiff = 8;
// A chain longer than this is damaged (a loop of bases): reading stops there.
constexpr std::size_t kChainGuard = 4 * kMaxChain;

template <class T>
Result<T> fail(Error e) {
  return std::unexpected(std::move(e));
}

Error damaged() { return Error{"history state is damaged"}; }

history::State state_of(const Note& n) { return {n.title, n.body, n.tags}; }

// One state's row without its text, as the chain and thinning see it.
struct Link {
  std::int64_t saved_at;
  std::optional<std::int64_t> base;
};

}  // namespace

Result<std::optional<std::string>> Db::Impl::history_bytes(std::string_view id,
                                                           std::int64_t revision) {
  // The frames from the state down to its chain's full state.
  std::vector<std::string> frames;
  std::optional<std::int64_t> next = revision;
  while (next) {
    if (frames.size() > kChainGuard) return fail<std::optional<std::string>>(damaged());
    auto use = stmts.use(sqltext::kHistoryRow);
    if (!use) return fail<std::optional<std::string>>(std::move(use.error()));
    use->bind(1, *next);
    use->bind(2, id);
    auto row = use->step();
    if (!row) return fail<std::optional<std::string>>(std::move(row.error()));
    if (!*row) {
      if (frames.empty()) return std::optional<std::string>{};
      return fail<std::optional<std::string>>(damaged());
    }
    next = use->is_null(0) ? std::nullopt : std::optional<std::int64_t>(use->int64(0));
    frames.emplace_back(use->blob_view(1));
  }
  std::string bytes;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    auto out = history::decompress(*it, bytes);
    if (!out) return fail<std::optional<std::string>>(std::move(out.error()));
    bytes = std::move(*out);
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<std::vector<std::pair<std::int64_t, std::string>>> Db::Impl::history_states(
    std::string_view id) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  std::vector<std::pair<std::int64_t, std::int64_t>> listed;  // (revision, saved_at)
  {
    auto use = stmts.use(sqltext::kHistoryList);
    if (!use)
      return fail<std::vector<std::pair<std::int64_t, std::string>>>(std::move(use.error()));
    use->bind(1, id);
    auto walked = use->each_row(
        [&](const sql::Use& row) { listed.emplace_back(row.int64(0), row.int64(1)); });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    auto bytes = history_bytes(id, it->first);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (*bytes) out.emplace_back(it->second, std::move(**bytes));
  }
  return out;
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
  auto added = add_history_state(id, state_of(**note), (*note)->updated_at, true);
  if (!added || !*added) return added;
  if (auto r = thin_note_history(id); !r) return fail<bool>(std::move(r.error()));
  return true;
}

Result<bool> Db::Impl::add_history_state(std::string_view id, const history::State& state,
                                         std::int64_t saved_at, bool unless_newest) {
  const std::string bytes = history::encode(state);
  // The newest state and how far its chain reaches back to a full state.
  std::map<std::int64_t, Link> links;
  {
    auto use = stmts.use(sqltext::kHistoryDated);
    if (!use) return fail<bool>(std::move(use.error()));
    use->bind(1, id);
    auto walked = use->each_row([&](const sql::Use& row) {
      links[row.int64(0)] =
          Link{row.int64(1), row.is_null(2) ? std::nullopt : std::optional(row.int64(2))};
    });
    if (!walked) return fail<bool>(std::move(walked.error()));
  }
  std::int64_t base = 0;  // 0: none, a full state (revisions start at 1)
  std::string data;
  if (!links.empty()) {
    const std::int64_t newest = links.rbegin()->first;
    auto last = history_bytes(id, newest);
    if (!last) return fail<bool>(std::move(last.error()));
    if (!*last) return fail<bool>(damaged());
    if (unless_newest && **last == bytes) return false;
    std::size_t depth = 1;
    for (auto at = links.find(newest); at != links.end() && at->second.base;
         at = links.find(*at->second.base)) {
      if (++depth > kMaxChain) break;
    }
    if (depth < kMaxChain) {
      auto diff = history::compress(bytes, **last);
      if (!diff) return fail<bool>(std::move(diff.error()));
      base = newest;
      data = std::move(*diff);
    }
  }
  if (base == 0 || data.size() * kSmallDiff > bytes.size()) {
    auto full = history::compress(bytes);
    if (!full) return fail<bool>(std::move(full.error()));
    if (base == 0 || full->size() <= data.size()) {
      base = 0;
      data = std::move(*full);
    }
  }
  auto use = stmts.use(sqltext::kHistoryInsert);
  if (!use) return fail<bool>(std::move(use.error()));
  use->bind(1, id);
  use->bind(2, saved_at);
  use->bind(3, std::string_view(state.title));
  use->bind(4, static_cast<std::int64_t>(state.title.size() + state.body.size()));
  if (base != 0) use->bind(5, base);
  use->bind_blob(6, data);
  if (auto r = use->run(); !r) return fail<bool>(std::move(r.error()));
  return true;
}

Result<std::int64_t> Db::Impl::thin_note_history(std::string_view id) {
  std::vector<history::Dated> dated;
  std::map<std::int64_t, std::int64_t> base_of;  // state -> the state it is compressed against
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

  // States that stay while the state they are compressed against goes are compressed again
  // against the nearest state kept up their chain (which only shortens it), or alone.
  struct Relink {
    std::int64_t revision;
    std::optional<std::int64_t> base;
  };
  std::vector<Relink> relinks;
  for (const auto& [revision, base] : base_of) {
    if (dropped.contains(revision) || !dropped.contains(base)) continue;
    std::optional<std::int64_t> kept = base;
    for (std::size_t steps = 0; kept && dropped.contains(*kept); ++steps) {
      if (steps > kChainGuard) return fail<std::int64_t>(damaged());
      const auto up = base_of.find(*kept);
      kept = up == base_of.end() ? std::nullopt : std::optional(up->second);
    }
    relinks.push_back({revision, kept});
  }
  // Every text is read before any row changes.
  std::vector<std::string> data;
  for (const Relink& r : relinks) {
    auto bytes = history_bytes(id, r.revision);
    if (!bytes) return fail<std::int64_t>(std::move(bytes.error()));
    if (!*bytes) return fail<std::int64_t>(damaged());
    std::string reference;
    if (r.base) {
      auto ref = history_bytes(id, *r.base);
      if (!ref) return fail<std::int64_t>(std::move(ref.error()));
      if (!*ref) return fail<std::int64_t>(damaged());
      reference = std::move(**ref);
    }
    auto frame = history::compress(**bytes, reference);
    if (!frame) return fail<std::int64_t>(std::move(frame.error()));
    data.push_back(std::move(*frame));
  }
  for (std::size_t i = 0; i < relinks.size(); ++i) {
    auto use = stmts.use(sqltext::kHistoryRewrite);
    if (!use) return fail<std::int64_t>(std::move(use.error()));
    use->bind(1, relinks[i].revision);
    if (relinks[i].base) use->bind(2, *relinks[i].base);
    use->bind_blob(3, data[i]);
    if (auto r = use->run(); !r) return fail<std::int64_t>(std::move(r.error()));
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
  // A trashed note keeps its text as it was trashed, as add_tag and remove_tag keep its tags.
  auto trashed = impl_->is_trashed(id);
  if (!trashed) return fail<std::optional<Note>>(std::move(trashed.error()));
  if (*trashed) return fail<std::optional<Note>>(Error{kInTrashText});
  auto bytes = impl_->history_bytes(id, revision);
  if (!bytes) return fail<std::optional<Note>>(std::move(bytes.error()));
  if (!*bytes) return std::optional<Note>{};
  auto state = history::decode(**bytes);
  if (!state) return fail<std::optional<Note>>(std::move(state.error()));
  // A state an older version kept may be beyond the limits a note is now held to.
  if (auto why = text_beyond_limits(state->title, state->body, state->tags)) {
    return fail<std::optional<Note>>(Error{"The revision cannot be restored: " + *why});
  }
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
