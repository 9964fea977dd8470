// The Trash: trashing and restoring, what the live reads leave out, emptying, the retention purge,
// refusals, and the upgrade of a version 4 file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/backup_file.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

using Trash = StoreTest;

std::vector<std::string> ids_of(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

std::vector<std::string> ids_in_json(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& n : nlohmann::json::parse(text)) out.push_back(n["id"]);
  return out;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_F(Trash, TrashedNoteComesBackExactlyAsItWas) {
  Note n = make("Groceries", "milk and apples", true);
  ASSERT_TRUE(db().add_tag(n.id, "home"));
  n = **db().get(n.id);

  EXPECT_EQ(db().trash_note(n.id, 5000).value(), true);
  EXPECT_EQ(db().trash_note(n.id, 6000).value(), false) << "already in the Trash";
  EXPECT_EQ(db().trash_note("nope", 6000).value(), false);

  auto got = db().get(n.id);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->trashed_at, 5000);
  EXPECT_EQ(to_json(**got)["trashed_at"], 5000);

  auto back = db().restore_note(n.id);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(to_json(**back), to_json(n)) << "text, tags, pin and times as before";
  EXPECT_FALSE(to_json(**back).contains("trashed_at"));
  EXPECT_EQ(db().restore_note(n.id).value(), std::nullopt) << "no longer in the Trash";
  EXPECT_EQ(db().restore_note("nope").value(), std::nullopt);
  EXPECT_EQ(ids_of(*db().list()), std::vector<std::string>{n.id});
  EXPECT_EQ(*db().search_ids("apples"), std::vector<std::string>{n.id});
}

// Every live read, each giving the ids it answers.
struct LiveRead {
  const char* name;
  std::function<std::vector<std::string>(Db&)> ids;
};

TEST_F(Trash, LiveReadsLeaveTrashedNotesOut) {
  // Enough matches of "apple" for the word search to read in list order instead of by lookup.
  std::string payload = "[";
  for (int i = 0; i < 220; ++i) {
    payload += (i ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) +
               R"(","title":"apple )" + std::to_string(i) + R"(","created_at":1,"updated_at":)" +
               std::to_string(100 + i) + "}";
  }
  ASSERT_TRUE(db().import_json(payload + "]"));
  Note few = make("Plum", "a single plum");
  ASSERT_TRUE(db().add_tag(few.id, "fruit"));
  // Reads that keep the list order are made once before the trashing, so a kept order must see it.
  ASSERT_EQ(db().search_ids("")->size(), 221u);
  ASSERT_TRUE(db().trash_note("n7", 1).value());
  ASSERT_TRUE(db().trash_note(few.id, 1).value());

  const std::vector<LiveRead> reads = {
      {"list", [](Db& d) { return ids_of(*d.list()); }},
      {"list_json", [](Db& d) { return ids_in_json(*d.list_json()); }},
      {"list_json_parts",
       [](Db& d) {
         std::vector<std::string> out;
         const auto parts = d.list_json_parts(50, NoteText::kPreview);
         for (const auto& part : *parts) {
           for (auto& id : ids_in_json(part)) out.push_back(id);
         }
         return out;
       }},
      {"search many words", [](Db& d) { return ids_of(*d.search("apple")); }},
      {"search few words", [](Db& d) { return ids_of(*d.search("plum")); }},
      {"search substring", [](Db& d) { return ids_of(*d.search("lu")); }},
      {"search tag", [](Db& d) { return ids_of(*d.search("fruit")); }},
      {"search_json", [](Db& d) { return ids_in_json(*d.search_json("plum apple")); }},
      {"search_ids", [](Db& d) { return *d.search_ids("apple"); }},
      {"search_ids all", [](Db& d) { return *d.search_ids(""); }},
      {"search_ids tag", [](Db& d) { return *d.search_ids("fruit"); }},
      {"search_ids_json",
       [](Db& d) {
         auto j = nlohmann::json::parse(*d.search_ids_json("", 0, 1000));
         return j["ids"].get<std::vector<std::string>>();
       }},
      {"export",
       [](Db& d) {
         const auto doc = nlohmann::json::parse(*d.export_json());
         std::vector<std::string> out;
         for (const auto& n : doc["notes"]) out.push_back(n["id"]);
         return out;
       }},
  };
  for (const auto& read : reads) {
    const auto ids = read.ids(db());
    EXPECT_FALSE(has(ids, "n7")) << read.name;
    EXPECT_FALSE(has(ids, few.id)) << read.name;
  }
  EXPECT_EQ(ids_of(*db().list()).size(), 219u);
  EXPECT_EQ(db().search("apple")->size(), 219u);
  EXPECT_EQ(db().search_ids("apple")->size(), 219u);
}

TEST_F(Trash, ListsNewestFirstAndEmptiesForGood) {
  const Note a = make("A", "");
  const Note b = make("B", "");
  const Note c = make("C", "");
  const Note live = make("Live", "");
  ASSERT_TRUE(db().add_tag(b.id, "kept"));
  ASSERT_TRUE(db().trash_note(a.id, 100).value());
  ASSERT_TRUE(db().trash_note(b.id, 300).value());
  ASSERT_TRUE(db().trash_note(c.id, 200).value());

  auto trash = db().list_trash();
  ASSERT_TRUE(trash);
  EXPECT_EQ(ids_of(*trash), (std::vector<std::string>{b.id, c.id, a.id}));
  EXPECT_EQ((*trash)[0].trashed_at, 300);
  EXPECT_EQ((*trash)[0].tags, std::vector<std::string>{"kept"});

  // delete_note deletes a trashed note for good, as any other.
  EXPECT_EQ(db().delete_note(c.id).value(), true);
  EXPECT_EQ(db().empty_trash().value(), 2);
  EXPECT_TRUE(db().list_trash()->empty());
  EXPECT_EQ(db().get(a.id).value(), std::nullopt);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "0");
  EXPECT_EQ(ids_of(*db().list()), std::vector<std::string>{live.id});
  EXPECT_EQ(db().empty_trash().value(), 0);
}

// Empty Trash with the ids the Trash showed deletes those still trashed and nothing else: a note
// trashed after it was shown stays in the Trash, one restored meanwhile stays live.
TEST_F(Trash, EmptyingTheShownNotesLeavesTheRest) {
  struct Case {
    const char* name;
    bool shown;    // among the ids the page sends
    bool trashed;  // in the Trash when Empty Trash runs
    bool deleted;  // gone afterwards
  };
  const std::vector<Case> cases = {
      {"shown and still trashed", true, true, true},
      {"also shown and still trashed", true, true, true},
      {"trashed after the dialog opened", false, true, false},
      {"shown, then restored", true, false, false},
      {"live, never shown", false, false, false},
  };
  std::vector<std::string> ids;
  std::vector<std::string_view> shown;
  for (const auto& c : cases) {
    ids.push_back(make(c.name, "").id);
    if (c.trashed) {
      ASSERT_TRUE(db().trash_note(ids.back(), 100).value());
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].shown) shown.push_back(ids[i]);
  }
  shown.push_back(shown.front());  // named twice
  shown.push_back("no such note");
  EXPECT_EQ(db().empty_trash(shown).value(), 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = db().get(ids[i]).value();
    EXPECT_EQ(!got.has_value(), cases[i].deleted) << cases[i].name;
    if (got) {
      EXPECT_EQ(got->trashed_at.has_value(), cases[i].trashed) << cases[i].name;
    }
  }
  EXPECT_EQ(db().empty_trash(shown).value(), 0) << "nothing shown is left";
  EXPECT_EQ(db().empty_trash(std::span<const std::string_view>{}).value(), 0);
  EXPECT_EQ(db().list_trash()->size(), 1u);
}

TEST_F(Trash, PurgeDeletesWhatIsOlderThanTheCutoffButNotTheNoteOnScreen) {
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  constexpr std::int64_t kNow = 1'000 * kDay;  // the clock this test keeps
  struct Case {
    const char* name;
    std::int64_t trashed_at;  // -1: the note stays live
    bool on_screen;
    bool purged;
  };
  const std::vector<Case> cases = {
      {"live", -1, false, false},
      {"trashed 31 days ago", kNow - 31 * kDay, false, true},
      {"trashed exactly 30 days ago", kNow - kTrashKeepMs, false, true},
      {"trashed 30 days less a second ago", kNow - kTrashKeepMs + 1000, false, false},
      {"trashed today", kNow - 1000, false, false},
      {"old but on screen", kNow - 90 * kDay, true, false},
  };
  std::vector<std::string> ids;
  std::string on_screen;
  for (const auto& c : cases) {
    ids.push_back(make(c.name, "").id);
    if (c.trashed_at >= 0) {
      ASSERT_TRUE(db().trash_note(ids.back(), c.trashed_at).value());
    }
    if (c.on_screen) on_screen = ids.back();
  }
  EXPECT_EQ(db().purge_trash(kNow - kTrashKeepMs, on_screen).value(), 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(db().get(ids[i]).value().has_value(), !cases[i].purged) << cases[i].name;
  }
  // Without a note on screen the old one goes too.
  EXPECT_EQ(db().purge_trash(kNow - kTrashKeepMs).value(), 1);
}

TEST_F(Trash, OperationsOnATrashedNoteAreRefusedAndChangeNothing) {
  Note n = make("Kept", "text");
  ASSERT_TRUE(db().add_tag(n.id, "one"));
  ASSERT_TRUE(db().trash_note(n.id, 42).value());
  const auto before = to_json(**db().get(n.id));
  // Each operation's error text, or nullopt when it succeeded.
  const auto error_of = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().message;
  };
  struct Refused {
    const char* name;
    std::function<std::optional<std::string>(Db&)> run;
  };
  const std::vector<Refused> refused = {
      {"duplicate", [&](Db& d) { return error_of(d.duplicate(n.id)); }},
      {"add_tag", [&](Db& d) { return error_of(d.add_tag(n.id, "two")); }},
      {"remove_tag", [&](Db& d) { return error_of(d.remove_tag(n.id, "one")); }},
  };
  for (const auto& r : refused) EXPECT_EQ(r.run(db()), kInTrashText) << r.name;
  EXPECT_EQ(to_json(**db().get(n.id)), before);
  EXPECT_EQ(db().list_trash()->size(), 1u);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes"), "1") << "no copy was made";
}

TEST_F(Trash, ABackupAndItsRestoreCarryTheTrash) {
  const Note live = make("Live", "");
  const Note trashed = make("Trashed", "");
  ASSERT_TRUE(db().trash_note(trashed.id, 77).value());
  const auto copy = dir_ / "copy.db";
  ASSERT_TRUE(copy_database(path_, copy));
  ASSERT_EQ(db().empty_trash().value(), 1);
  ASSERT_TRUE(db().delete_note(live.id).value());

  ASSERT_TRUE(db().restore_from(copy));
  EXPECT_EQ(ids_of(*db().list()), std::vector<std::string>{live.id});
  const auto trash = db().list_trash().value();
  ASSERT_EQ(ids_of(trash), std::vector<std::string>{trashed.id});
  EXPECT_EQ(trash[0].trashed_at, 77);
}

// A note imported trashed is in the Trash as if trashed here: out of the live reads, listed with
// its tags and stamp, sent by sync as trashed, restored and purged like any other.
TEST_F(Trash, ANoteImportedTrashedIsInTheTrash) {
  InNote live;
  live.id = "live";
  live.title = "Live";
  InNote gone;
  gone.id = "gone";
  gone.title = "Gone";
  gone.body = "old text";
  gone.tags = std::vector<std::string>{"Old"};
  gone.created_at = 10;
  gone.updated_at = 20;
  gone.trashed_at = 5000;
  ASSERT_EQ(db().import_notes({live, gone}).value(), 2);

  EXPECT_EQ(ids_of(*db().list()), std::vector<std::string>{"live"});
  EXPECT_FALSE(has(ids_in_json(*db().list_json()), "gone"));
  const auto trash = db().list_trash().value();
  ASSERT_EQ(ids_of(trash), std::vector<std::string>{"gone"});
  EXPECT_EQ(trash[0].trashed_at, 5000);
  EXPECT_EQ(trash[0].tags, std::vector<std::string>{"old"});
  EXPECT_EQ(trash[0].updated_at, 20);

  const auto queued = db().queued_sync_records().value();
  const auto sent = std::ranges::find(queued.records, std::string("gone"), &SyncRecord::id);
  ASSERT_NE(sent, queued.records.end());
  ASSERT_TRUE(sent->note);
  EXPECT_EQ(sent->note->trashed_at, 5000) << "other devices learn it is trashed";

  EXPECT_EQ(db().add_tag("gone", "x").error().message, kInTrashText);
  auto back = db().restore_note("gone");
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->body, "old text");
  ASSERT_TRUE(db().trash_note("gone", 5000).value());
  EXPECT_EQ(db().purge_trash(5000).value(), 1);
  EXPECT_EQ(db().list_trash()->size(), 0u);
}

// Whether the file holds the bytes of word (a missing file holds nothing).
bool file_holds(const std::filesystem::path& file, std::string_view word) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return bytes.find(word) != std::string::npos;
}

// A note deleted for good leaves no word of it in the database file or its write-ahead log, by
// whichever path it goes: not in freed pages or freed space of pages, not in the full-text
// index's segments, not in its history's rows; at once and after the store is closed. Its
// neighbours stay findable.
TEST_F(Trash, ANoteDeletedForGoodLeavesNoWordInTheFiles) {
  constexpr std::string_view kWord = "zebraquokka";
  constexpr std::int64_t kHour = 60 * 60 * 1000;
  struct Case {
    const char* name;
    bool trash_first;
    std::function<std::int64_t(Db&, const std::string& id)> delete_for_good;  // how many went
  };
  const std::vector<Case> cases = {
      {"delete_note of a live note", false,
       [](Db& d, const std::string& id) { return std::int64_t{d.delete_note(id).value()}; }},
      {"delete_note of a trashed note (Delete Forever)", true,
       [](Db& d, const std::string& id) { return std::int64_t{d.delete_note(id).value()}; }},
      {"empty_trash", true, [](Db& d, const std::string&) { return d.empty_trash().value(); }},
      {"empty_trash of the shown notes", true,
       [](Db& d, const std::string& id) {
         const std::vector<std::string_view> shown = {id};
         return d.empty_trash(shown).value();
       }},
      {"purge_trash", true,
       [](Db& d, const std::string&) { return d.purge_trash(1'000 * kHour).value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto now = std::make_shared<std::int64_t>(100 * kHour);
    db().set_clock([now] { return *now; });
    for (int i = 0; i < 40; ++i) make("Neighbour " + std::to_string(i), "walrus pelican heron");
    // Typed over time: earlier texts become history states; a tag carries the word too.
    const Note n = make("Plans", "a zebraquokka at the zoo");
    ASSERT_TRUE(db().add_tag(n.id, "zebraquokka"));
    *now += kHour;
    ASSERT_TRUE(db().update(n.id, "zebraquokka plans", "two zebraquokka herds", false).value());
    *now += kHour;
    ASSERT_TRUE(db().update(n.id, "zebraquokka plans", "three zebraquokka herds", false).value());
    ASSERT_TRUE(db().checkpoint_history(n.id).value());
    ASSERT_FALSE(db().note_history(n.id).value().empty());
    for (int i = 0; i < 40; ++i) make("Later " + std::to_string(i), "walrus pelican heron");
    if (c.trash_first) {
      ASSERT_TRUE(db().trash_note(n.id, *now).value());
    }
    *now += kHour;

    EXPECT_EQ(c.delete_for_good(db(), n.id), 1);
    const std::filesystem::path wal = path_.string() + "-wal";
    EXPECT_FALSE(file_holds(path_, kWord)) << "in the file, store open";
    EXPECT_FALSE(file_holds(wal, kWord)) << "in the log, store open";
    EXPECT_EQ(db().search("walrus")->size(), 80u);
    EXPECT_TRUE(db().search("zebraquokka")->empty());
    db_.reset();
    EXPECT_FALSE(file_holds(path_, kWord)) << "in the file, store closed";
    EXPECT_FALSE(file_holds(wal, kWord)) << "in the log, store closed";
  }
}

// A version 4 file: its notes all stay live, and the Trash works on them at once.
TEST(TrashUpgrade, VersionFourFileGainsTheTrash) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v4.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->import_json(R"([{"id":"a","title":"Alpha","created_at":1,"updated_at":2},)"
                                R"({"id":"b","title":"Beta","created_at":1,"updated_at":3}])"));
  }
  // Version 4's sync triggers did not know trashed_at (the version step makes them anew).
  raw_exec(file,
           "DROP TRIGGER sync_notes_au; DROP TRIGGER sync_tags_ai; DROP TRIGGER sync_tags_ad;"
           "DROP INDEX idx_notes_trashed;");
  // A connection of its own: in the same one, SQLite 3.40's column drop still saw a dropped
  // trigger.
  raw_exec(file,
           "ALTER TABLE notes DROP COLUMN trashed_at;"
           "DROP TRIGGER notes_au;"
           "CREATE TRIGGER notes_au AFTER UPDATE ON notes BEGIN"
           " DELETE FROM notes_fts WHERE rowid = old.rowid;"
           " INSERT INTO notes_fts(rowid, id, title, body)"
           " VALUES (new.rowid, new.id, new.title, new.body); END;"
           "PRAGMA user_version = 4;");
  ASSERT_EQ(raw_query(file, "SELECT count(*) FROM pragma_table_info('notes')"), "6");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM notes WHERE trashed_at IS NULL"), "2");
  EXPECT_EQ(ids_of(*db->list()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(db->search("alpha")->size(), 1u);
  // The index trigger is made anew: it follows the text only, and still follows it.
  EXPECT_NE(raw_query(file, "SELECT sql FROM sqlite_master WHERE name = 'notes_au'")
                .find("UPDATE OF title, body"),
            std::string::npos);
  ASSERT_TRUE(db->update("b", "Beta", "gamma rays", false));
  EXPECT_EQ(ids_of(*db->search("gamma")), std::vector<std::string>{"b"});
  ASSERT_TRUE(db->trash_note("a", 9).value());
  EXPECT_EQ(ids_of(*db->list_trash()), std::vector<std::string>{"a"});
  EXPECT_TRUE(db->search("alpha")->empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::store::test
