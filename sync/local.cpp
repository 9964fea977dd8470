// SQL over the store's sync tables (see store/sync_schema.hpp).
#include "sync/local.hpp"

#include <sqlite3.h>

#include <cstring>
#include <unordered_map>
#include <utility>

#include "store/sqlite_handle.hpp"
#include "sync/merge.hpp"

namespace plim::sync {

namespace {

using store::sql::Use;

Error from_store(store::Error e) { return Error{std::move(e.message)}; }

// Statements prepared for one locked call; finalized when it ends.
class Statements {
 public:
  explicit Statements(sqlite3* db) : db_(db) {}
  store::Result<Use> use(const char* sql) {
    for (auto& [text, stmt] : prepared_) {
      if (text == sql) return Use(db_, stmt.get());
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(store::sql::error_of(db_));
    }
    prepared_.emplace_back(sql, store::sql::Statement(raw));
    return Use(db_, raw);
  }

 private:
  sqlite3* db_;
  std::vector<std::pair<const char*, store::sql::Statement>> prepared_;
};

#define TRY(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error()))

bool is_null(const Use& use, int column) { return use.text_view(column).data() == nullptr; }

constexpr char kTagsOf[] = "SELECT tag FROM tags WHERE note_id = ?1 ORDER BY tag";

store::Result<std::vector<std::string>> tags_of(Statements& st, const std::string& id) {
  auto use = st.use(kTagsOf);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  std::vector<std::string> tags;
  for (;;) {
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return tags;
    tags.push_back(use->text(0));
  }
}

Vector parse_vector(std::string_view text) {
  return vector_from_json(nlohmann::json::parse(text, nullptr, false)).value_or(Vector{});
}

// The state from a sync_clock row's columns; `content` is the notes row when there is one.
std::optional<NoteState> state_from_row(const std::string& id, std::string_view vector_text,
                                        bool deleted, std::optional<std::string_view> versions,
                                        const std::optional<Content>& content) {
  NoteState s{id, parse_vector(vector_text), {}};
  if (versions) {
    nlohmann::json j = {{"id", id},
                        {"vector", to_json(s.vector)},
                        {"versions", nlohmann::json::parse(*versions, nullptr, false)}};
    return note_state_from_json(j);
  }
  if (deleted) {
    s.versions.push_back(Version{s.vector, true, {}});
  } else if (content) {
    s.versions.push_back(Version{s.vector, false, *content});
  } else {
    return std::nullopt;
  }
  return s;
}

nlohmann::json versions_json(const NoteState& s) { return to_json(s)["versions"]; }

Content content_from_row(const Use& use, int first) {
  Content c;
  c.title = use.text(first);
  c.body = use.text(first + 1);
  c.pinned = use.int64(first + 2) != 0;
  c.created_at = use.int64(first + 3);
  c.updated_at = use.int64(first + 4);
  return c;
}

struct LocalNote {
  NoteState state;
  std::optional<Content> content;  // the notes row
  bool has_clock = false;
  bool pending = false;
};

constexpr char kClockOf[] =
    "SELECT vector, deleted, versions, pending FROM sync_clock WHERE note_id = ?1";
constexpr char kNoteOf[] =
    "SELECT title, body, pinned, created_at, updated_at FROM notes WHERE id = ?1";

store::Result<LocalNote> load(Statements& st, const std::string& id) {
  LocalNote out{NoteState{id, {}, {}}, std::nullopt, false, false};
  {
    auto note = st.use(kNoteOf);
    if (!note) return std::unexpected(std::move(note.error()));
    note->bind(1, id);
    auto row = note->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) out.content = content_from_row(*note, 0);
  }
  if (out.content) {
    auto tags = tags_of(st, id);
    if (!tags) return std::unexpected(std::move(tags.error()));
    out.content->tags = std::move(*tags);
  }
  auto clock = st.use(kClockOf);
  if (!clock) return std::unexpected(std::move(clock.error()));
  clock->bind(1, id);
  auto row = clock->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) {
    out.has_clock = true;
    out.pending = clock->int64(3) != 0;
    std::optional<std::string_view> versions;
    if (!is_null(*clock, 2)) versions = clock->text_view(2);
    if (auto s =
            state_from_row(id, clock->text_view(0), clock->int64(1) != 0, versions, out.content)) {
      out.state = std::move(*s);
    }
  } else if (out.content) {
    // A note no change was ever recorded for: any remote state of it is newer.
    out.state.versions.push_back(Version{{}, false, *out.content});
  }
  return out;
}

// Remote states are merged in memory first, so a note named by several states is written
// once, and the results are written in batches through staging tables of the connection's own
// (temporary, in memory): the full-text index writes out what it gathered at the end of every
// statement that fires its triggers, so one statement per note would cost it one small write
// per note (most of a first round's time, measured with sync_bench).
constexpr char kStageTables[] =
    "CREATE TEMP TABLE IF NOT EXISTS sync_apply (id TEXT NOT NULL, kind INTEGER NOT NULL,"
    " title TEXT, body TEXT, pinned INTEGER, created_at INTEGER, updated_at INTEGER,"
    " reset_tags INTEGER NOT NULL, vector TEXT NOT NULL, deleted INTEGER NOT NULL,"
    " versions TEXT, pending INTEGER NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS sync_apply_tags (note_id TEXT NOT NULL, tag TEXT NOT NULL);";
constexpr char kStageClear[] = "DELETE FROM temp.sync_apply; DELETE FROM temp.sync_apply_tags;";
constexpr char kStage[] =
    "INSERT INTO temp.sync_apply (id, kind, title, body, pinned, created_at, updated_at,"
    " reset_tags, vector, deleted, versions, pending)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr char kStageTag[] = "INSERT INTO temp.sync_apply_tags (note_id, tag) VALUES (?1, ?2)";
// kind: what happens to the notes row.
constexpr std::int64_t kKeepRow = 0;
constexpr std::int64_t kWriteRow = 1;
constexpr std::int64_t kDeleteRow = 2;
constexpr char kDeleteStaged[] =
    "DELETE FROM notes WHERE id IN (SELECT id FROM temp.sync_apply\n"
    "  WHERE kind = 2 AND rowid BETWEEN ?1 AND ?2)";
constexpr char kUpsertStaged[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at)\n"
    "  SELECT id, title, body, pinned, created_at, updated_at FROM temp.sync_apply\n"
    "  WHERE kind = 1 AND rowid BETWEEN ?1 AND ?2 ORDER BY rowid\n"
    "  ON CONFLICT (id) DO UPDATE SET title = excluded.title, body = excluded.body,\n"
    "    pinned = excluded.pinned, created_at = excluded.created_at,\n"
    "    updated_at = excluded.updated_at";
constexpr char kResetStagedTags[] =
    "DELETE FROM tags WHERE note_id IN (SELECT id FROM temp.sync_apply WHERE reset_tags = 1);"
    "INSERT OR IGNORE INTO tags (note_id, tag) SELECT note_id, tag FROM temp.sync_apply_tags\n"
    "  ORDER BY rowid;";
constexpr char kUpsertStagedClocks[] =
    "INSERT INTO sync_clock (note_id, vector, deleted, versions, pending)\n"
    "  SELECT id, vector, deleted, versions, pending FROM temp.sync_apply WHERE true\n"
    "  ON CONFLICT (note_id) DO UPDATE SET vector = excluded.vector,\n"
    "    deleted = excluded.deleted, versions = excluded.versions, pending = excluded.pending;";
// Notes rows written per statement. The store's import moves its staged notes in batches of
// the same size, for the same reason: one statement for thousands of notes leaves a single
// huge full-text segment that the index then merges piece by piece during later edits.
constexpr std::int64_t kApplyBatch = 500;

// A note touched by this apply: as stored when first read, and as merged so far.
struct Touched {
  std::optional<Content> stored;  // the notes row as it was before this apply
  NoteState state;
  bool known = false;  // has a clock row, or will have one when this apply is written
  bool pending = false;
  bool dirty = false;
};

// Stages the merged state of one note: the shown version as the notes row (or no row), and
// the clock.
store::Result<void> stage(Statements& st, const std::string& id, const Touched& t) {
  const NoteState& s = t.state;
  const Version* shown = shown_version(s);
  std::int64_t kind = kKeepRow;
  bool reset_tags = false;
  if (shown != nullptr && shown->content != t.stored) {
    kind = kWriteRow;
    reset_tags = !t.stored || t.stored->tags != shown->content.tags;
  } else if (shown == nullptr && t.stored) {
    kind = kDeleteRow;
  }
  const bool simple = s.versions.size() == 1 && s.versions[0].vector == s.vector;
  const std::string vector_text = canonical_text(s.vector);
  const std::string versions = simple ? std::string() : versions_json(s).dump();
  auto use = st.use(kStage);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  use->bind(2, kind);
  if (kind == kWriteRow) {
    const Content& c = shown->content;
    use->bind(3, c.title);
    use->bind(4, c.body);
    use->bind(5, std::int64_t{c.pinned ? 1 : 0});
    use->bind(6, c.created_at);
    use->bind(7, c.updated_at);
  }
  use->bind(8, std::int64_t{reset_tags ? 1 : 0});
  use->bind(9, vector_text);
  use->bind(10, std::int64_t{shown == nullptr ? 1 : 0});
  if (!simple) use->bind(11, versions);  // left unbound: NULL
  use->bind(12, std::int64_t{t.pending ? 1 : 0});
  TRY(use->run());
  if (!reset_tags) return {};
  for (const auto& tag : shown->content.tags) {
    auto add = st.use(kStageTag);
    if (!add) return std::unexpected(std::move(add.error()));
    add->bind(1, id);
    add->bind(2, tag);
    TRY(add->run());
  }
  return {};
}

store::Result<void> write_staged(sqlite3* db, Statements& st, std::int64_t rows) {
  for (const char* sql : {kDeleteStaged, kUpsertStaged}) {
    for (std::int64_t first = 1; first <= rows; first += kApplyBatch) {
      auto use = st.use(sql);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, first);
      use->bind(2, first + kApplyBatch - 1);
      TRY(use->run());
    }
  }
  TRY(store::sql::exec(db, kResetStagedTags));
  return store::sql::exec(db, kUpsertStagedClocks);
}

store::Result<Applied> apply_locked(sqlite3* db, const std::vector<NoteState>& states,
                                    const std::map<std::string, std::int64_t>& upto) {
  Statements st(db);
  Applied counts;
  std::unordered_map<std::string, Touched> touched;
  std::vector<const std::string*> order;  // dirty notes in the order first changed
  const auto find = [&](const std::string& id) -> store::Result<Touched*> {
    if (auto it = touched.find(id); it != touched.end()) return &it->second;
    auto local = load(st, id);
    if (!local) return std::unexpected(std::move(local.error()));
    Touched t{std::move(local->content), std::move(local->state), local->has_clock, local->pending,
              false};
    return &touched.emplace(id, std::move(t)).first->second;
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
    t.state = std::move(m.state);
    mark(remote.id, t);
    ++counts.received;
    for (auto& copy : conflict_copies(t.state)) {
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
  if (!order.empty()) {
    TRY(store::sql::exec(db, kStageTables));
    TRY(store::sql::exec(db, kStageClear));
    for (const std::string* id : order) TRY(stage(st, *id, touched.at(*id)));
    TRY(write_staged(db, st, static_cast<std::int64_t>(order.size())));
    TRY(store::sql::exec(db, kStageClear));
  }
  for (const auto& [device, seq] : upto) {
    auto use = st.use("INSERT OR REPLACE INTO sync_applied (device_id, seq) VALUES (?1, ?2)");
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, device);
    use->bind(2, seq);
    TRY(use->run());
  }
  return counts;
}

// Runs fn inside BEGIN IMMEDIATE ... COMMIT, rolling back on any failure.
template <class Fn>
store::Result<void> in_transaction(sqlite3* db, Fn&& fn) {
  TRY(store::sql::exec(db, "BEGIN IMMEDIATE"));
  if (auto r = fn(); !r) {
    store::sql::exec(db, "ROLLBACK");
    return r;
  }
  if (auto r = store::sql::exec(db, "COMMIT"); !r) {
    store::sql::exec(db, "ROLLBACK");
    return r;
  }
  return {};
}

}  // namespace

Result<LocalSettings> read_settings(store::Db& db) {
  LocalSettings out;
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    Statements st(c);
    auto use = st.use("SELECT device_id, next_seq, folder, key_salt, key FROM sync_local");
    if (!use) return std::unexpected(std::move(use.error()));
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(store::Error{"the store has no sync settings"});
    out.device_id = use->text(0);
    out.next_seq = use->int64(1);
    if (!is_null(*use, 2)) out.folder = use->text(2);
    if (!is_null(*use, 3) && !is_null(*use, 4)) {
      auto salt = from_hex(use->text_view(3));
      auto key = from_hex(use->text_view(4));
      if (salt && key && key->size() == Key{}.size()) {
        out.key_salt = *salt;
        out.key.emplace();
        std::memcpy(out.key->data(), key->data(), key->size());
      }
    }
    return {};
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return out;
}

Result<void> save_settings(store::Db& db, const std::string& folder, const std::string& key_salt,
                           const std::optional<Key>& key) {
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    return in_transaction(c, [&]() -> store::Result<void> {
      Statements st(c);
      auto same = st.use("SELECT folder IS ?1 FROM sync_local");
      if (!same) return std::unexpected(std::move(same.error()));
      same->bind(1, folder);
      auto row = same->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row || same->int64(0) == 0) {
        // Segment numbers keep rising across folders: a device that knew this store in the
        // new folder before still reads its first segment there, which holds every note.
        TRY(store::sql::exec(c,
                             "DELETE FROM sync_applied;"
                             "UPDATE sync_clock SET pending = 1 WHERE pending = 0;"));
      }
      auto set = st.use("UPDATE sync_local SET folder = ?1, key_salt = ?2, key = ?3");
      if (!set) return std::unexpected(std::move(set.error()));
      set->bind(1, folder);
      const std::string salt_hex = to_hex(key_salt);
      const std::string key_hex =
          key ? to_hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()))
              : std::string();
      if (key) {
        set->bind(2, salt_hex);
        set->bind(3, key_hex);
      }
      return set->run();
    });
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return {};
}

namespace {

constexpr char kStatesOf[] =
    "SELECT c.note_id, c.vector, c.deleted, c.versions, n.title, n.body, n.pinned,\n"
    "       n.created_at, n.updated_at, n.id IS NOT NULL\n"
    "  FROM sync_clock c LEFT JOIN notes n ON n.id = c.note_id";
constexpr char kPendingStates[] =
    "SELECT c.note_id, c.vector, c.deleted, c.versions, n.title, n.body, n.pinned,\n"
    "       n.created_at, n.updated_at, n.id IS NOT NULL\n"
    "  FROM sync_clock c LEFT JOIN notes n ON n.id = c.note_id WHERE c.pending = 1";

Result<Pending> states_of(store::Db& db, bool every) {
  Pending out;
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    Statements st(c);
    auto use = st.use(every ? kStatesOf : kPendingStates);
    if (!use) return std::unexpected(std::move(use.error()));
    for (;;) {
      auto row = use->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      const std::string id = use->text(0);
      std::optional<Content> content;
      if (use->int64(9) != 0) {
        content = content_from_row(*use, 4);
        auto tags = tags_of(st, id);
        if (!tags) return std::unexpected(std::move(tags.error()));
        content->tags = std::move(*tags);
      }
      std::optional<std::string_view> versions;
      if (!is_null(*use, 3)) versions = use->text_view(3);
      auto s = state_from_row(id, use->text_view(1), use->int64(2) != 0, versions, content);
      if (!s) continue;  // a clock row without its note: nothing to send
      out.states.push_back(std::move(*s));
      out.vector_texts.push_back(use->text(1));
    }
    auto all = st.use("SELECT NOT EXISTS (SELECT 1 FROM sync_clock WHERE pending = 0)");
    if (!all) return std::unexpected(std::move(all.error()));
    auto row = all->step();
    if (!row) return std::unexpected(std::move(row.error()));
    out.all = every || (*row && all->int64(0) != 0);
    return {};
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return out;
}

}  // namespace

Result<Pending> pending_states(store::Db& db) { return states_of(db, false); }

Result<Pending> every_state(store::Db& db) { return states_of(db, true); }

Result<void> mark_sent(store::Db& db, const Pending& sent, std::int64_t seq) {
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    return in_transaction(c, [&]() -> store::Result<void> {
      Statements st(c);
      for (std::size_t i = 0; i < sent.states.size(); ++i) {
        auto use = st.use("UPDATE sync_clock SET pending = 0 WHERE note_id = ?1 AND vector = ?2");
        if (!use) return std::unexpected(std::move(use.error()));
        use->bind(1, sent.states[i].id);
        use->bind(2, sent.vector_texts[i]);
        TRY(use->run());
      }
      auto use = st.use("UPDATE sync_local SET next_seq = ?1");
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, seq + 1);
      return use->run();
    });
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return {};
}

Result<std::map<std::string, std::int64_t>> applied_upto(store::Db& db) {
  std::map<std::string, std::int64_t> out;
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    Statements st(c);
    auto use = st.use("SELECT device_id, seq FROM sync_applied");
    if (!use) return std::unexpected(std::move(use.error()));
    for (;;) {
      auto row = use->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      out[use->text(0)] = use->int64(1);
    }
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return out;
}

Result<Applied> apply_states(store::Db& db, const std::vector<NoteState>& states,
                             const std::map<std::string, std::int64_t>& upto) {
  Applied counts;
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    return in_transaction(c, [&]() -> store::Result<void> {
      TRY(store::sql::exec(c, "UPDATE sync_local SET applying = 1"));
      auto applied = apply_locked(c, states, upto);
      if (!applied) return std::unexpected(std::move(applied.error()));
      counts = *applied;
      return store::sql::exec(c, "UPDATE sync_local SET applying = 0");
    });
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return counts;
}

}  // namespace plim::sync
