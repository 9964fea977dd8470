// A local note whose stored text holds bytes that are not UTF-8 (written into the store file by
// another program, or by an older version) meets the other device's edit: the edit arrives, the
// local text is kept, and the two stores converge.
#include <sqlite3.h>

#include <optional>

#include "store/note.hpp"
#include "sync/local.hpp"
#include "sync/unseen.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

constexpr char kFive[] = "l1\nl2\nl3\nl4\nl5\n";
// Bytes that are not UTF-8: a lone continuation byte, a byte that never starts a character and a
// sequence cut short.
const std::string kBad = std::string("b") + "\x80" + "\xFF" + "\xE2\x82";
const std::string kBadHex = "6280FFE282";
// The same text as the JSON answers show it.
const std::string kRepaired = "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// Runs SQL on a store file through a connection of its own, as another program would.
void raw_exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string said = message == nullptr ? "" : message;
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << said;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether some note of the store, or some earlier state of one, holds part in its title, body
// or a tag.
bool store_holds(store::Db& db, const std::string& part) {
  const auto holds = [&](const std::string& title, const std::string& body,
                         const std::vector<std::string>& tags) {
    return contains(title, part) || contains(body, part) ||
           std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return contains(t, part); });
  };
  const auto notes = db.list().value();
  for (const auto& n : notes) {
    if (holds(n.title, n.body, n.tags)) return true;
    const auto history = db.note_history(n.id).value();
    for (const auto& h : history) {
      const auto r = db.get_revision(n.id, h.revision).value();
      if (r && holds(r->title, r->body, r->tags)) return true;
    }
  }
  return false;
}

// Every note's members as stored (not as the JSON answers show them), ordered by id.
std::string stored_bytes(store::Db& db) {
  auto notes = db.list().value();
  std::sort(notes.begin(), notes.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  std::string out;
  for (const auto& n : notes) {
    out += n.id + '|' + n.title + '|' + n.body + '|' + std::to_string(n.pinned) + '|' +
           std::to_string(n.created_at) + '|' + std::to_string(n.updated_at);
    for (const auto& t : n.tags) out += '|' + t;
    out += '\n';
  }
  return out;
}

// Where the bytes that are not UTF-8 are written into b's copy of the note.
enum class Field {
  kTitle,
  kBody,
  kTag,
  // The body (written past the change triggers); then b changes the title through the store, so
  // that the base its change records holds those bytes.
  kBase,
};

// How the other program's write stands to the sync records.
enum class Write {
  // Through the change triggers (they live in the file): an edit of b's, concurrent with a's.
  kRecorded,
  // Past them, as a version without them wrote it: b recorded no edit, so a's edit is newer than
  // anything b holds.
  kUnrecorded,
};

std::string write_sql(Field field, const std::string& id) {
  const std::string bad = "CAST(X'" + kBadHex + "' AS TEXT)";
  switch (field) {
    case Field::kTitle:
      return "UPDATE notes SET title = 'Plan ' || " + bad + " WHERE id = '" + id + "';";
    case Field::kBody:
    case Field::kBase:
      return "UPDATE notes SET body = 'l1\nl2\nl3\nl4\n' || " + bad + " || '\n' WHERE id = '" + id +
             "';";
    case Field::kTag:
      // Tag rows have no update trigger: the tag goes and comes back changed.
      return "DELETE FROM tags WHERE note_id = '" + id + "' AND tag = 'home';" +
             "INSERT INTO tags (note_id, tag) VALUES ('" + id + "', 'home' || " + bad + ");";
  }
  return {};
}

void write_bad(const fs::path& file, Field field, Write how, const std::string& id) {
  std::string sql = write_sql(field, id);
  if (how == Write::kUnrecorded) {
    sql = "UPDATE sync_local SET applying = 1;" + sql + "UPDATE sync_local SET applying = 0;";
  }
  raw_exec(file, sql);
}

// What a does to the note once b's text is written (a's change is the later one).
enum class AEdit {
  kNone,
  kApart,  // the first line of the body: merges with b's change
  kClash,  // the title and the last line: b's version becomes a conflict copy
};

TEST(InvalidLocalText, TheRemoteEditArrivesAndTheLocalTextIsKept) {
  struct Case {
    const char* name;
    Field field;
    Write how;
    AEdit a;
  };
  const std::vector<Case> cases = {
      {"title, recorded, edit apart", Field::kTitle, Write::kRecorded, AEdit::kApart},
      {"body, recorded, edit apart", Field::kBody, Write::kRecorded, AEdit::kApart},
      {"tag, recorded, edit apart", Field::kTag, Write::kRecorded, AEdit::kApart},
      {"base, edit apart", Field::kBase, Write::kUnrecorded, AEdit::kApart},
      {"title, recorded, clashing edit", Field::kTitle, Write::kRecorded, AEdit::kClash},
      {"body, recorded, clashing edit", Field::kBody, Write::kRecorded, AEdit::kClash},
      {"tag, recorded, clashing edit", Field::kTag, Write::kRecorded, AEdit::kClash},
      {"base, clashing edit", Field::kBase, Write::kUnrecorded, AEdit::kClash},
      {"title, recorded, no edit on a", Field::kTitle, Write::kRecorded, AEdit::kNone},
      {"body, recorded, no edit on a", Field::kBody, Write::kRecorded, AEdit::kNone},
      {"tag, recorded, no edit on a", Field::kTag, Write::kRecorded, AEdit::kNone},
      {"base, no edit on a", Field::kBase, Write::kUnrecorded, AEdit::kNone},
      {"title, unrecorded, newer edit", Field::kTitle, Write::kUnrecorded, AEdit::kApart},
      {"body, unrecorded, newer edit", Field::kBody, Write::kUnrecorded, AEdit::kApart},
      {"tag, unrecorded, newer edit", Field::kTag, Write::kUnrecorded, AEdit::kClash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    fs::create_directories(shared);
    std::optional<store::Db> a(open_store(tmp / "a.db"));
    std::optional<store::Db> b(open_store(tmp / "b.db"));
    const std::string id = note_with(*a, "Plan", kFive);
    ASSERT_TRUE(a->add_tag(id, "home"));
    round_ok(*a, shared);
    round_ok(*b, shared);

    b.reset();
    write_bad(tmp / "b.db", c.field, c.how, id);
    b.emplace(open_store(tmp / "b.db"));
    if (c.field == Field::kBase) {
      const auto n = b->get(id).value().value();
      ASSERT_TRUE(b->update(id, "Plan B", n.body, n.pinned));
    }
    if (c.a == AEdit::kApart) {
      ASSERT_TRUE(a->update(id, "Plan", "from a\nl2\nl3\nl4\nl5\n", false));
    } else if (c.a == AEdit::kClash) {
      ASSERT_TRUE(a->update(id, "Plan from a", "l1\nl2\nl3\nl4\nfrom a\n", false));
    }

    for (int i = 0; i < 3; ++i) {
      for (auto* db : {&*a, &*b}) {
        auto r = run_round(*db, shared, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->skipped, std::vector<std::string>{});
      }
    }
    // Quiet: nothing is left to send or take anywhere.
    for (auto* db : {&*a, &*b}) {
      const auto q = round_ok(*db, shared);
      EXPECT_EQ((std::tuple{q.sent, q.received, q.conflicts}), (std::tuple{0, 0, 0}));
    }
    EXPECT_EQ(notes_by_id(*a), notes_by_id(*b));

    // When a's edit rewrote b's note, b holds the text a holds, byte for byte.
    if (c.a != AEdit::kNone) {
      EXPECT_EQ(stored_bytes(*a), stored_bytes(*b));
    }
    const auto shown = b->get(id).value();
    ASSERT_TRUE(shown.has_value());
    if (c.a != AEdit::kNone) {
      EXPECT_TRUE(contains(shown->body, "from a")) << shown->body;
    }
    // b's text stays in b's store (as it is, in a conflict copy or in the note's history) ...
    EXPECT_TRUE(store_holds(*b, kBad));
    // ... and, when b recorded it as an edit, reaches a as the JSON answers show it.
    if (c.how == Write::kRecorded) {
      EXPECT_TRUE(store_holds(*a, kRepaired));
    }
    // b's change of the title merges with a's of the body against the base b recorded.
    if (c.field == Field::kBase && c.a == AEdit::kApart) {
      EXPECT_EQ(a->get(id).value()->title, "Plan B");
      EXPECT_EQ(a->list()->size(), 1u);
    }

    // Both stores still record and send their own edits of the note.
    ASSERT_TRUE(b->update(id, "Plan", "after\n", false));
    round_ok(*b, shared);
    round_ok(*a, shared);
    EXPECT_EQ(a->get(id).value()->body, "after\n");
  }
}

// The window's record of remote changes: a round changed the note, and its stored text then holds
// bytes that are not UTF-8 (another program wrote them). The page's text is compared with the
// stored text as the page is shown it: the text it was shown is no new version, and a text typed
// over it keeps the stored bytes in a conflict copy.
TEST(InvalidLocalText, ThePageTextIsComparedWithTheStoredTextAsShown) {
  struct Case {
    const char* name;
    bool typed;  // the page's text differs from what it was shown
  };
  for (const Case c : {Case{"as shown", false}, Case{"typed over", true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    fs::create_directories(shared);
    auto a = open_store(tmp / "a.db");
    auto b = open_store(tmp / "b.db");
    ASSERT_TRUE(record_remote_changes(b));
    const std::string id = note_with(a, "Plan", kFive);
    round_ok(a, shared);
    round_ok(b, shared);
    ASSERT_TRUE(b.is_remote_change(id).value());
    write_bad(tmp / "b.db", Field::kBody, Write::kRecorded, id);

    const auto shown = store::to_json(b.get(id).value().value());
    std::string page = shown["body"].get<std::string>();
    ASSERT_EQ(page, "l1\nl2\nl3\nl4\n" + kRepaired + "\n");
    if (c.typed) page += "typed\n";
    ASSERT_TRUE(keep_remote_text(b, id, shown["title"].get<std::string>(), page));
    EXPECT_FALSE(b.is_remote_change(id).value());
    const auto notes = b.list().value();
    EXPECT_EQ(notes.size(), c.typed ? 2u : 1u);
    if (c.typed) {
      const auto copy = std::find_if(notes.begin(), notes.end(),
                                     [&](const store::Note& n) { return n.id != id; });
      ASSERT_NE(copy, notes.end());
      EXPECT_TRUE(contains(copy->body, kBad));
    }
  }
}

}  // namespace
}  // namespace plim::sync::test
