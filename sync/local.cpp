// SQL over the store's sync tables (see store/sync_schema.hpp).
#include "sync/local.hpp"

#include <sqlite3.h>

#include <cstring>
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

constexpr char kUpsertNote[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "  ON CONFLICT (id) DO UPDATE SET title = excluded.title, body = excluded.body,\n"
    "    pinned = excluded.pinned, created_at = excluded.created_at,\n"
    "    updated_at = excluded.updated_at";
constexpr char kDeleteNote[] = "DELETE FROM notes WHERE id = ?1";
constexpr char kClearTags[] = "DELETE FROM tags WHERE note_id = ?1";
constexpr char kAddTag[] = "INSERT OR IGNORE INTO tags (note_id, tag) VALUES (?1, ?2)";
constexpr char kUpsertClock[] =
    "INSERT INTO sync_clock (note_id, vector, deleted, versions, pending)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "  ON CONFLICT (note_id) DO UPDATE SET vector = excluded.vector,\n"
    "    deleted = excluded.deleted, versions = excluded.versions, pending = excluded.pending";
constexpr char kHasClock[] = "SELECT 1 FROM sync_clock WHERE note_id = ?1";

// Writes a merged state: the shown version as the notes row (or no row), and the clock.
store::Result<void> write_state(Statements& st, const NoteState& s,
                                const std::optional<Content>& current, bool pending) {
  const Version* shown = shown_version(s);
  if (shown != nullptr && shown->content != current) {
    auto use = st.use(kUpsertNote);
    if (!use) return std::unexpected(std::move(use.error()));
    const Content& c = shown->content;
    use->bind(1, s.id);
    use->bind(2, c.title);
    use->bind(3, c.body);
    use->bind(4, std::int64_t{c.pinned ? 1 : 0});
    use->bind(5, c.created_at);
    use->bind(6, c.updated_at);
    TRY(use->run());
    if (!current || current->tags != c.tags) {
      auto clear = st.use(kClearTags);
      if (!clear) return std::unexpected(std::move(clear.error()));
      clear->bind(1, s.id);
      TRY(clear->run());
      for (const auto& tag : c.tags) {
        auto add = st.use(kAddTag);
        if (!add) return std::unexpected(std::move(add.error()));
        add->bind(1, s.id);
        add->bind(2, tag);
        TRY(add->run());
      }
    }
  } else if (shown == nullptr && current) {
    auto use = st.use(kDeleteNote);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, s.id);
    TRY(use->run());
  }
  const std::string vector_text = canonical_text(s.vector);
  const bool simple = s.versions.size() == 1 && s.versions[0].vector == s.vector;
  const std::string versions = simple ? std::string() : versions_json(s).dump();
  auto use = st.use(kUpsertClock);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, s.id);
  use->bind(2, vector_text);
  use->bind(3, std::int64_t{shown == nullptr ? 1 : 0});
  if (!simple) use->bind(4, versions);  // left unbound: NULL
  use->bind(5, std::int64_t{pending ? 1 : 0});
  return use->run();
}

store::Result<Applied> apply_locked(sqlite3* db, const std::vector<NoteState>& states,
                                    const std::map<std::string, std::int64_t>& upto) {
  Statements st(db);
  Applied counts;
  for (const auto& remote : states) {
    auto local = load(st, remote.id);
    if (!local) return std::unexpected(std::move(local.error()));
    Merged m = merge(local->state, remote);
    if (m.kind == MergeKind::kIgnore) continue;
    const bool pending = m.kind == MergeKind::kMerge && local->pending;
    TRY(write_state(st, m.state, local->content, pending));
    ++counts.received;
    for (const auto& copy : conflict_copies(m.state)) {
      auto has = st.use(kHasClock);
      if (!has) return std::unexpected(std::move(has.error()));
      has->bind(1, copy.id);
      auto row = has->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row) continue;  // made before, or deleted since: either way it is known
      auto existing = load(st, copy.id);
      if (!existing) return std::unexpected(std::move(existing.error()));
      // Sent like a local change: a device that never sees both versions at once gets it too.
      TRY(write_state(st, copy, existing->content, true));
      ++counts.conflicts;
    }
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

Result<Pending> pending_states(store::Db& db) {
  Pending out;
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    Statements st(c);
    auto use = st.use(
        "SELECT c.note_id, c.vector, c.deleted, c.versions, n.title, n.body, n.pinned,\n"
        "       n.created_at, n.updated_at, n.id IS NOT NULL\n"
        "  FROM sync_clock c LEFT JOIN notes n ON n.id = c.note_id WHERE c.pending = 1");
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
    out.all = *row && all->int64(0) != 0;
    return {};
  });
  if (!r) return std::unexpected(from_store(std::move(r.error())));
  return out;
}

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
