// The store's side of a round in sync's terms: settings, the queue of note states and applying
// remote states, over the store's sync records (store/sync_records.hpp).
#include "sync/local.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "store/utf8.hpp"
#include "sync/merge.hpp"

namespace plim::sync {

namespace {

Error from_store(store::Error e) { return Error{std::move(e.message)}; }

// JSON text the store keeps for sync (vectors, versions, bases). A base is recorded by the
// store's change triggers from the note's text as it stood, and SQLite's JSON functions pass bytes
// that are not UTF-8 through as they are; JSON's own syntax is ASCII, so such bytes lie inside
// strings, and are read as U+FFFD as the note's own text is (content_of). Never throws: text that
// is not JSON reads as a discarded value.
nlohmann::json parse_kept(std::string_view text) {
  if (store::is_valid_utf8(text)) return nlohmann::json::parse(text, nullptr, false);
  return nlohmann::json::parse(store::to_valid_utf8(text), nullptr, false);
}

Vector parse_vector(std::string_view text) {
  return vector_from_json(parse_kept(text)).value_or(Vector{});
}

// A note as sync sees it. Its stored text may hold bytes that are not UTF-8 (written into the file
// by another program); sync reads, merges and sends it as the store's JSON answers show it, each
// ill-formed sequence as U+FFFD (store/utf8.hpp), so that every device merges the same text and
// the text sent is the text the page shows. The stored bytes stay in the row until a merged or
// remote version replaces it; then the store keeps them in the note's history (Db::apply_sync).
// tags_repaired: set when a stored tag was not UTF-8, so its row differs from the content's tag.
Content content_of(store::Note&& n, bool* tags_repaired = nullptr) {
  Content c;
  c.title = store::is_valid_utf8(n.title) ? std::move(n.title) : store::to_valid_utf8(n.title);
  c.body = store::is_valid_utf8(n.body) ? std::move(n.body) : store::to_valid_utf8(n.body);
  bool repaired = false;
  for (auto& t : n.tags) {
    if (!store::is_valid_utf8(t)) {
      t = store::to_valid_utf8(t);
      repaired = true;
    }
  }
  if (repaired) {
    std::sort(n.tags.begin(), n.tags.end());
    n.tags.erase(std::unique(n.tags.begin(), n.tags.end()), n.tags.end());
  }
  if (tags_repaired != nullptr) *tags_repaired = repaired;
  c.tags = std::move(n.tags);
  c.pinned = n.pinned;
  c.created_at = n.created_at;
  c.updated_at = n.updated_at;
  c.trashed_at = n.trashed_at;
  return c;
}

// The state a clock and a notes row stand for; nullopt for a clock with neither a row nor a
// deletion nor versions.
std::optional<NoteState> state_from_clock(const std::string& id, const store::SyncClock& clock,
                                          std::optional<Content> content) {
  NoteState s{id, parse_vector(clock.vector), {}};
  if (clock.versions) {
    nlohmann::json j = {
        {"id", id}, {"vector", to_json(s.vector)}, {"versions", parse_kept(*clock.versions)}};
    return note_state_from_json(j);
  }
  if (clock.deleted) {
    s.versions.push_back(Version{s.vector, true, {}, std::nullopt});
  } else if (content) {
    std::optional<Base> base;
    if (clock.base) base = base_from_json(parse_kept(*clock.base));
    if (base && !covered_by(base->vector, s.vector)) base.reset();
    s.versions.push_back(Version{s.vector, false, std::move(*content), std::move(base)});
  } else {
    return std::nullopt;
  }
  return s;
}

// A note touched by this apply: as stored when first read, and as merged so far.
struct Touched {
  std::optional<Content> stored;  // the notes row as it was before this apply (content_of)
  bool tags_repaired = false;     // a tag of the row is not UTF-8 (content_of)
  NoteState state;
  bool known = false;  // has a clock row, or will have one when this apply is written
  bool pending = false;
  bool dirty = false;
  bool concurrent = false;  // a remote state concurrent with it was merged in
};

Touched touched_from(store::SyncRecord&& r) {
  Touched t;
  t.state.id = r.id;
  t.known = r.clock.has_value();
  if (r.note) t.stored = content_of(std::move(*r.note), &t.tags_repaired);
  if (r.clock) {
    t.pending = r.clock->pending;
    if (auto s = state_from_clock(r.id, *r.clock, t.stored)) t.state = std::move(*s);
  } else if (t.stored) {
    // A note no change was ever recorded for: any remote state of it is newer.
    t.state.versions.push_back(Version{{}, false, *t.stored, std::nullopt});
  }
  return t;
}

// Whether the merged note's row goes: every version of it is a deletion (so it shows no content
// any more), and it has a row now.
bool removes_row(const Touched& t) { return t.stored && shown_version(t.state) == nullptr; }

// What the store writes for a merged note: what its state shows as the notes row (or no row),
// and the clock, whose state is now as taken from the folder.
store::SyncWrite write_of(const std::string& id, const Touched& t, const Resolved& shown) {
  const NoteState& s = t.state;
  store::SyncWrite w;
  w.id = id;
  if (shown.content && shown.content != t.stored) {
    const Content& c = *shown.content;
    w.row = store::RowChange::kWrite;
    w.write_tags = !t.stored || t.stored->tags != c.tags || t.tags_repaired;
    w.note = store::Note{id,       c.title,      c.body,       c.tags,
                         c.pinned, c.created_at, c.updated_at, c.trashed_at};
  } else if (!shown.content && t.stored) {
    w.row = store::RowChange::kDelete;
  }
  const bool simple = s.versions.size() == 1 && s.versions[0].vector == s.vector;
  w.clock.vector = canonical_text(s.vector);
  w.clock.deleted = !shown.content;
  // Versions and bases are kept as JSON text. Their text is UTF-8 (content_of, and segments hold
  // nothing else); replace only keeps a damaged one from throwing.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  if (!simple) {
    w.clock.versions = to_json(s)["versions"].dump(-1, ' ', false, kReplace);
  } else if (s.versions[0].base && !s.versions[0].deleted) {
    w.clock.base = to_json(*s.versions[0].base).dump(-1, ' ', false, kReplace);
  }
  w.clock.pending = t.pending;
  w.clock.edited = false;
  return w;
}

// Whether `deletions` withholds the apply of these merged notes: then it is discarded and the
// notes whose rows it would remove are listed in counts.withheld.
store::Result<bool> withheld(store::SyncApply& apply,
                             const std::unordered_map<std::string, Touched>& touched,
                             const std::vector<const std::string*>& order, Deletions deletions,
                             Applied& counts) {
  if (deletions == Deletions::kApply) return false;
  std::vector<std::string> removed;
  // Moves to the Trash remove nothing, and a note already in this store's Trash was put there
  // to go: only live notes removed count toward a mass deletion.
  std::int64_t live_removed = 0;
  for (const std::string* id : order) {
    const Touched& t = touched.at(*id);
    if (!removes_row(t)) continue;
    removed.push_back(*id);
    if (!t.stored->trashed_at) ++live_removed;
  }
  bool withhold = deletions == Deletions::kList;
  if (deletions == Deletions::kGuard && live_removed >= kMassDeletionAtLeast) {
    auto live = apply.live_notes();
    if (!live) return std::unexpected(std::move(live.error()));
    withhold = is_mass_deletion(live_removed, *live);
  }
  if (!withhold) return false;
  apply.discard();
  counts = Applied{};
  counts.withheld = std::move(removed);
  return true;
}

// Merges the remote states into the notes they name (each note read once and written once, in
// the order first changed) and stages the results. The merge policy lives in sync/merge.
store::Result<void> merge_into(store::SyncApply& apply, const std::vector<NoteState>& states,
                               Deletions deletions, Applied& counts) {
  std::unordered_map<std::string, Touched> touched;
  std::vector<const std::string*> order;  // dirty notes in the order first changed
  const auto find = [&](const std::string& id) -> store::Result<Touched*> {
    if (auto it = touched.find(id); it != touched.end()) return &it->second;
    auto local = apply.read(id);
    if (!local) return std::unexpected(std::move(local.error()));
    return &touched.emplace(id, touched_from(std::move(*local))).first->second;
  };
  const auto mark = [&](const std::string& id, Touched& t) {
    if (!t.dirty) order.push_back(&touched.find(id)->first);
    t.dirty = true;
    t.known = true;
  };
  for (const auto& remote : states) {
    auto local = find(remote.id);
    if (!local) return std::unexpected(std::move(local.error()));
    Touched& t = **local;
    Merged m = merge(t.state, remote);
    if (m.kind == MergeKind::kIgnore) continue;
    t.pending = m.kind == MergeKind::kMerge && t.pending;
    t.concurrent = t.concurrent || m.kind == MergeKind::kMerge;
    t.state = std::move(m.state);
    mark(remote.id, t);
    ++counts.received;
    for (auto& copy : conflict_copies(t.state, resolve(t.state))) {
      auto existing = find(copy.id);
      if (!existing) return std::unexpected(std::move(existing.error()));
      Touched& c = **existing;
      if (c.known) continue;  // made before, or deleted since: either way it is known
      c.state = std::move(copy);
      // Sent like a local change: a device that never sees both versions at once gets it too.
      c.pending = true;
      mark(c.state.id, c);
      ++counts.conflicts;
    }
  }
  auto held = withheld(apply, touched, order, deletions, counts);
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held) return {};
  for (const std::string* id : order) {
    const Touched& t = touched.at(*id);
    const Resolved shown = resolve(t.state);
    if (t.concurrent && shown.merged) ++counts.merged;
    if (auto r = apply.write(write_of(*id, t, shown)); !r) return r;
  }
  return {};
}

Result<Pending> pending_of(store::Result<store::SyncQueue> queue) {
  if (!queue) return std::unexpected(from_store(std::move(queue.error())));
  Pending out;
  out.all = queue->all;
  for (auto& r : queue->records) {
    std::optional<Content> content;
    if (r.note) content = content_of(std::move(*r.note));
    auto s = state_from_clock(r.id, *r.clock, std::move(content));
    if (!s) continue;  // a clock row without its note: nothing to send
    out.states.push_back(std::move(*s));
    out.vector_texts.push_back(std::move(r.clock->vector));
  }
  return out;
}

}  // namespace

Result<LocalSettings> read_settings(store::Db& db) {
  auto stored = db.sync_settings();
  if (!stored) return std::unexpected(from_store(std::move(stored.error())));
  LocalSettings out;
  out.device_id = std::move(stored->device_id);
  out.next_seq = stored->next_seq;
  out.folder = std::move(stored->folder);
  out.folder_format = std::move(stored->folder_format);
  if (stored->kept_key) {
    auto salt = from_hex(stored->kept_key->salt);
    auto key = from_hex(stored->kept_key->key);
    if (salt && key && key->size() == Key{}.size()) {
      out.key_salt = *salt;
      out.key.emplace();
      std::memcpy(out.key->data(), key->data(), key->size());
    }
  }
  return out;
}

Result<void> save_settings(store::Db& db, const std::string& folder, const std::string& key_salt,
                           const std::optional<Key>& key, const std::string& folder_format) {
  std::optional<store::KeptKey> kept;
  if (key) {
    kept = store::KeptKey{
        to_hex(key_salt),
        to_hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()))};
  }
  if (auto r = db.save_sync_settings(folder, kept, folder_format); !r) {
    return std::unexpected(from_store(std::move(r.error())));
  }
  return {};
}

Result<void> requeue_all(store::Db& db) {
  if (auto r = db.requeue_all_sync(); !r) return std::unexpected(from_store(std::move(r.error())));
  return {};
}

Result<void> become_new_device(store::Db& db) {
  if (auto r = db.become_new_sync_device(); !r) {
    return std::unexpected(from_store(std::move(r.error())));
  }
  return {};
}

Result<Pending> pending_states(store::Db& db) { return pending_of(db.queued_sync_records()); }

Result<Pending> every_state(store::Db& db) { return pending_of(db.all_sync_records()); }

Result<void> mark_sent(store::Db& db, const Pending& sent, std::int64_t seq) {
  std::vector<store::SentNote> notes;
  notes.reserve(sent.states.size());
  for (std::size_t i = 0; i < sent.states.size(); ++i) {
    notes.push_back(store::SentNote{sent.states[i].id, sent.vector_texts[i]});
  }
  if (auto r = db.mark_sync_sent(notes, seq); !r) {
    return std::unexpected(from_store(std::move(r.error())));
  }
  return {};
}

Result<std::map<std::string, std::int64_t>> applied_upto(store::Db& db) {
  auto r = db.sync_applied_upto();
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return std::move(*r);
}

bool is_mass_deletion(std::int64_t removed, std::int64_t live) {
  return removed >= kMassDeletionAtLeast && removed * 2 > live;
}

Result<Applied> apply_states(store::Db& db, const std::vector<NoteState>& states,
                             const std::map<std::string, std::int64_t>& upto, Deletions deletions) {
  Applied counts;
  auto r = db.apply_sync(
      [&](store::SyncApply& apply) { return merge_into(apply, states, deletions, counts); }, upto);
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return counts;
}

Result<std::int64_t> mark_edited(store::Db& db, const std::vector<std::string>& ids) {
  auto r = db.mark_edited(ids);
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return *r;
}

}  // namespace plim::sync
