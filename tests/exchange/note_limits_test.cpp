// The limits of a note at every door a note comes in by: each door is given a note beyond each
// limit it can carry and one at the limit. The store's own doors refuse what is beyond and change
// nothing; imports give an unusable id a new one, bring times within the years 1 to 9999, leave
// out a tag beyond the limits (and the tags after the first 1024) with a line, and skip a note
// still beyond them with its reason.
#include "store/note_limits.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange/import_path.hpp"
#include "store/db.hpp"
#include "temp_dir.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using store::kMaxIdBytes;
using store::kMaxNoteBytes;
using store::kMaxTagBytes;
using store::kMaxTags;
using store::kMaxTimeMs;
using store::kMaxTitleBytes;
using store::kMinTimeMs;

// The two ends of the integer range stand in for times far outside the limits. They also serve
// keep_note, where multiplying such a time by 1000 would overflow.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The note a door is given.
struct Given {
  // Unset means the note is written without an id. An empty string is a different case: the id is
  // present but unusable.
  std::optional<std::string> id;
  std::string title = "Title";
  std::string body = "body";
  // The default tag is one byte long, and cases() counts that byte when it sizes a body to the
  // text limit.
  std::vector<std::string> tags = {"t"};
  std::optional<std::int64_t> created;
};

// What a door did: the store's refusal, or the import's lines.
struct Done {
  // For an import this is the failure of the whole run, which the test does not allow; a single
  // note left out belongs in skipped.
  std::optional<std::string> error;
  std::vector<Skipped> skipped;
  std::optional<store::Note> before;  // the store's doors: the note as it stood before
};

// Which limits a door can be given a note beyond.
enum Carries : unsigned { kId = 1, kTitle = 2, kText = 4, kTag = 8, kTagCount = 16, kTime = 32 };

// A row of the table the test walks. carries is a mask of Carries bits, and a case runs at this
// door when its own bit is in the mask.
struct Door {
  const char* name;
  unsigned carries;
  bool refuses;  // a store operation (refuses) rather than an import (holds)
  // Sets up what the door needs in the open store and under dir, puts the note through, and
  // reports the outcome without judging it.
  std::function<Done(store::Db&, const fs::path& dir, const Given&)> run;
};

// ASSERT_TRUE returns from the function it stands in, so it needs a void one. A failure here is
// recorded and leaves must(), but the door that called it goes on.
void must(const store::Result<std::int64_t>& r) { ASSERT_TRUE(r) << r.error().message; }

// The id is fixed so that the store's doors can address the note afterwards. The times are fixed
// in the past, so a write that stamps the current time shows up in updated_at.
store::InNote setup_note(std::string title, std::string body, std::vector<std::string> tags) {
  store::InNote n;
  n.id = "n";
  n.title = std::move(title);
  n.body = std::move(body);
  n.tags = std::move(tags);
  n.created_at = 1'700'000'000'000;
  n.updated_at = 1'700'000'000'000;
  return n;
}

// The lookup has two layers, a result and an optional inside it. A failed lookup and a missing
// note both give nullopt, which the test catches when it asserts done.before.
std::optional<store::Note> note_n(store::Db& db) {
  auto n = db.get("n");
  return n && *n ? std::optional<store::Note>(**n) : std::nullopt;
}

Done from_import(const store::Result<ImportSummary>& r) {
  if (!r) return Done{r.error().message, {}, std::nullopt};
  return Done{std::nullopt, r->skipped, std::nullopt};
}

// Sets note n's text and tags as an older version stored them, through a connection of its own.
void set_raw(const fs::path& file, const std::string& title, const std::string& body,
             const std::vector<std::string>& tags) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const auto run = [&](const char* sql, const std::vector<std::string>& args) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers parameters from 1, hence the i + 1. The length is passed in bytes, and
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(st, static_cast<int>(i) + 1, args[i].data(),
                        static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
    }
    // EXPECT rather than ASSERT, so that a failed step still reaches the finalize; an unfinalized
    // statement would keep sqlite3_close from closing the connection.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
  };
  // One transaction covers the text and the tags, so the store's own connection to the same file
  // cannot read new text with old tags.
  run("BEGIN", {});
  run("UPDATE notes SET title = ?1, body = ?2 WHERE id = 'n'", {title, body});
  // The old tags go first, so the note ends with exactly the tags given; an empty list leaves it
  // with none.
  run("DELETE FROM tags WHERE note_id = 'n'", {});
  for (const std::string& t : tags) run("INSERT INTO tags (note_id, tag) VALUES ('n', ?1)", {t});
  run("COMMIT", {});
  sqlite3_close(db);
}

// id and created_at are left out when unset, rather than written as null, so the import meets a
// note that simply lacks them.
std::string json_note(const Given& g) {
  json n = {{"title", g.title}, {"body", g.body}, {"tags", g.tags}};
  if (g.id) n["id"] = *g.id;
  if (g.created) n["created_at"] = *g.created;
  return json{{"notes", json::array({n})}}.dump();
}

// Strings and the tag list are written as JSON, whose quoting YAML reads as well, so an empty or
// very long value stays one scalar. The body follows the closing line directly, with no break
// added that would change its size.
std::string front_matter_note(const Given& g) {
  std::string text = "---\n";
  if (g.id) text += "id: " + json(*g.id).dump() + "\n";
  text += "title: " + json(g.title).dump() + "\n";
  text += "tags: " + json(g.tags).dump() + "\n";
  if (g.created) text += "created: " + std::to_string(*g.created) + "\n";
  return text + "---\n" + g.body;
}

// Title and tags go into the XML unescaped, which holds because the cases use just letters and
// digits. The id and created time are not written, which is why this door carries neither kId nor
// kTime.
std::string enex_note(const Given& g) {
  std::string tags;
  for (const std::string& t : g.tags) tags += "<tag>" + t + "</tag>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>" + g.title +
         "</title><content><![CDATA[<en-note>" + g.body + "</en-note>]]></content>" + tags +
         "</note></en-export>\n";
}

std::string keep_note(const Given& g) {
  json labels = json::array();
  for (const std::string& t : g.tags) labels.push_back({{"name", t}});
  json n = {{"title", g.title},
            {"textContent", g.body},
            {"labels", labels},
            {"isTrashed", false},
            {"userEditedTimestampUsec", 1'700'000'000'000'000}};
  if (g.created) {
    // Keep counts microseconds: the given time, or one as far beyond the years.
    const bool beyond = *g.created > kMaxTimeMs || *g.created < kMinTimeMs;
    // A time within the years fits after the multiplication: the end of 9999 is about 2.5e14 ms,
    // or 2.5e17 microseconds, under the 9.2e18 an int64 holds. For a time beyond them the end of
    // the range is written instead. Read back as milliseconds it is about 9.2e15, still well past
    // the year 9999, so the import has to clamp it.
    n["createdTimestampUsec"] =
        beyond ? (*g.created > 0 ? kInt64Max : kInt64Min) : *g.created * 1000;
  }
  return n.dump();
}

// The format has no title field: the first line of content is the title, so the two are joined by
// a line break. That break belongs to neither and is not counted by text_bytes. The id and dates
// are fixed, so this door carries neither kId nor kTime.
std::string simplenote_note(const Given& g) {
  return json{{"activeNotes", json::array({{{"id", "s1"},
                                            {"content", g.title + "\n" + g.body},
                                            {"tags", g.tags},
                                            {"creationDate", "2021-03-04T05:06:07.089Z"},
                                            {"lastModified", "2021-03-05T00:00:00.000Z"}}})},
              {"trashedNotes", json::array()}}
      .dump();
}

std::string standard_notes_note(const Given& g) {
  json items = json::array(
      {{{"uuid", "n1"},
        {"content_type", "Note"},
        {"updated_at", "2022-02-01T00:00:00.000Z"},
        {"content", {{"title", g.title}, {"text", g.body}, {"references", json::array()}}}}});
  // A tag is an item of its own that points at the note, so 1025 tags become 1025 items that all
  // reference n1, each with its own uuid.
  for (std::size_t i = 0; i < g.tags.size(); ++i) {
    items.push_back(
        {{"uuid", "t" + std::to_string(i)},
         {"content_type", "Tag"},
         {"content",
          {{"title", g.tags[i]},
           {"references", json::array({{{"uuid", "n1"}, {"content_type", "Note"}}})}}}});
  }
  return json{{"version", "004"}, {"items", items}}.dump();
}

// The Plim JSON and Simplenote doors both write notes.json, so the name alone cannot tell
// import_path which format it has.
Done import_file(store::Db& db, const fs::path& file, const std::string& text) {
  testing::write_bytes(file, text);
  return from_import(import_path(db, file));
}

// The store's doors each begin from a valid note n and bring in the part beyond the limit by the
// operation under test. The imports begin from an empty store.
std::vector<Door> doors() {
  const unsigned all_text = kTitle | kText | kTag | kTagCount;
  return {
      {"update", kTitle | kText, true,
       [](store::Db& db, const fs::path&, const Given& g) {
         // update takes no tags, so the given ones are stored beforehand and count towards the
         // total. For the text one byte too large, title and body come to kMaxNoteBytes and the
         // stored "t" adds the byte beyond.
         must(db.import_notes({setup_note("old", "old", g.tags)}));
         Done done{std::nullopt, {}, note_n(db)};
         if (auto r = db.update("n", g.title, g.body, false); !r) done.error = r.error().message;
         return done;
       }},
      {"add_tag", kText | kTag | kTagCount, true,
       [](store::Db& db, const fs::path&, const Given& g) {
         // All tags but the last are stored first, so the given list must not be empty. With 1025
         // tags, 1024 go in and add_tag brings the one too many. With the text one byte too large,
         // title and body alone fill the limit exactly, and the tag "t" goes over it.
         std::vector<std::string> first(g.tags.begin(), g.tags.end() - 1);
         must(db.import_notes({setup_note(g.title, g.body, first)}));
         // The snapshot is taken after the setup and before the operation; the test compares the
         // note with it to show that a refusal changed nothing.
         Done done{std::nullopt, {}, note_n(db)};
         if (auto r = db.add_tag("n", g.tags.back()); !r) done.error = r.error().message;
         return done;
       }},
      {"restore_revision", all_text, true,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         must(db.import_notes({setup_note("old", "old", {})}));
         // A note beyond the limits cannot be put in through the store's doors, so it is written
         // straight to the file. The checkpoint then makes it a revision, and the second raw write
         // gives the note short text again. Restoring is thus the one step that would bring the
         // large text back.
         set_raw(dir / "notes.db", g.title, g.body, g.tags);
         EXPECT_TRUE(db.checkpoint_history("n").value_or(false));
         const std::int64_t revision = db.note_history("n")->front().revision;
         set_raw(dir / "notes.db", "new", "new", {});
         Done done{std::nullopt, {}, note_n(db)};
         if (auto r = db.restore_revision("n", revision); !r) done.error = r.error().message;
         return done;
       }},
      {"Db::import_json", kId | all_text | kTime, false,
       [](store::Db& db, const fs::path&, const Given& g) {
         // This door takes the text itself, not a file, and passes on no skipped lines, so the
         // test does not look for one here.
         auto r = db.import_json(json_note(g));
         return r ? Done{} : Done{r.error().message, {}, std::nullopt};
       }},
      {"Plim JSON file", kId | all_text | kTime, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         return import_file(db, dir / "notes.json", json_note(g));
       }},
      {"Markdown folder", kId | all_text | kTime, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         // The note gets a folder of its own because the store's notes.db lies in dir, and the
         // import is given the whole folder.
         fs::create_directories(dir / "md");
         testing::write_bytes(dir / "md" / "note.md", front_matter_note(g));
         return from_import(import_path(db, dir / "md"));
       }},
      // Its reader keeps the first 64 KiB of a title, and takes no text node above 10 MB.
      {"Evernote", kTag | kTagCount, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         return import_file(db, dir / "export.enex", enex_note(g));
       }},
      // Its reader reads no file above 16 MB (kKeepFileCap): a whole text at the limit is too.
      {"Google Keep", kTitle | kTag | kTagCount | kTime, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         fs::create_directories(dir / "Keep");
         testing::write_bytes(dir / "Keep" / "note.json", keep_note(g));
         return from_import(import_path(db, dir / "Keep"));
       }},
      {"Simplenote", all_text, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         return import_file(db, dir / "notes.json", simplenote_note(g));
       }},
      {"Standard Notes", all_text, false,
       [](store::Db& db, const fs::path& dir, const Given& g) {
         return import_file(db, dir / "backup.txt", standard_notes_note(g));
       }},
  };
}

// Each tag is distinct, so none is lost as a duplicate and the count is exact. The longest,
// "t1024", is 5 bytes, which keeps these notes far from the tag and text limits.
std::vector<std::string> many_tags(std::size_t n) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < n; ++i) tags.push_back("t" + std::to_string(i));
  return tags;
}

// How an import holds a note beyond a limit.
enum class Held { kStored, kNewId, kSkipped, kTagLeftOut, kTagsCut, kClamped };

// limit names a single bit, unlike a door's mask. When beyond is false the test ignores the last
// three fields and expects the note stored as given.
struct Case {
  const char* name;
  Carries limit;
  bool beyond;
  Given given;
  Held held;            // for an import, when beyond
  const char* refused;  // the reason a store operation gives, when beyond
  const char* said;     // the reason of an import's line, when beyond (nullptr: no line)
};

std::vector<Case> cases() {
  const std::string t = "Title";
  // With a 16 MiB limit of 16777216 bytes, the title takes 5 and the tag 1, so the body is
  // 16777210 bytes plus extra. text(0) totals the limit exactly and text(1) one byte more.
  const auto text = [&](std::size_t extra) {
    // Title, body and the tag "t" hold kMaxNoteBytes + extra bytes.
    return Given{std::nullopt, t, std::string(kMaxNoteBytes - t.size() - 1 + extra, 'b'), {"t"}};
  };
  return {
      {"empty id", kId, true, Given{std::string()}, Held::kNewId, nullptr, nullptr},
      {"id one byte too long", kId, true, Given{std::string(kMaxIdBytes + 1, 'i')}, Held::kNewId,
       nullptr, nullptr},
      {"id at the limit", kId, false, Given{std::string(kMaxIdBytes, 'i')}, Held::kStored, nullptr,
       nullptr},
      {"title one byte too long", kTitle, true,
       Given{std::nullopt, std::string(kMaxTitleBytes + 1, 'x')}, Held::kSkipped,
       "its title is longer than 64 KiB", "its title is longer than 64 KiB"},
      {"title at the limit", kTitle, false, Given{std::nullopt, std::string(kMaxTitleBytes, 'x')},
       Held::kStored, nullptr, nullptr},
      {"text one byte too large", kText, true, text(1), Held::kSkipped,
       "its text is larger than 16 MiB", "its text is larger than 16 MiB"},
      {"text at the limit", kText, false, text(0), Held::kStored, nullptr, nullptr},
      {"tag one byte too long", kTag, true,
       Given{std::nullopt, t, "body", {"a", std::string(kMaxTagBytes + 1, 'g')}}, Held::kTagLeftOut,
       "a tag is longer than 256 bytes", "a tag left out: a tag is longer than 256 bytes"},
      {"tag at the limit", kTag, false,
       Given{std::nullopt, t, "body", {"a", std::string(kMaxTagBytes, 'g')}}, Held::kStored,
       nullptr, nullptr},
      {"one tag too many", kTagCount, true, Given{std::nullopt, t, "body", many_tags(kMaxTags + 1)},
       Held::kTagsCut, "it has more than 1024 tags",
       "1 tag left out: a note has at most 1024 tags"},
      {"tags at the limit", kTagCount, false, Given{std::nullopt, t, "body", many_tags(kMaxTags)},
       Held::kStored, nullptr, nullptr},
      {"created after the year 9999", kTime, true, Given{std::nullopt, t, "body", {"t"}, kInt64Max},
       Held::kClamped, nullptr, nullptr},
      {"created before the year 1", kTime, true, Given{std::nullopt, t, "body", {"t"}, kInt64Min},
       Held::kClamped, nullptr, nullptr},
      {"created at the end of 9999", kTime, false,
       Given{std::nullopt, t, "body", {"t"}, kMaxTimeMs}, Held::kStored, nullptr, nullptr},
  };
}

// The text limit covers title, body and tags together; the id is not counted. given_bytes adds up
// the same parts, so the two sums can be compared.
std::size_t text_bytes(const store::Note& n) {
  std::size_t bytes = n.title.size() + n.body.size();
  for (const auto& t : n.tags) bytes += t.size();
  return bytes;
}

std::size_t given_bytes(const Given& g) {
  std::size_t bytes = g.title.size() + g.body.size();
  for (const auto& t : g.tags) bytes += t.size();
  return bytes;
}

// Runs each door with each case whose limit it carries, then reads the store back. Store
// operations are checked against the snapshot, imports against the way the case says a note is
// held.
TEST(NoteLimits, EveryDoorHoldsANoteToTheLimits) {
  testing::TempDir tmp;
  int run = 0;
  for (const Door& door : doors()) {
    for (const Case& c : cases()) {
      if ((door.carries & c.limit) == 0) continue;
      SCOPED_TRACE(std::string(door.name) + ": " + c.name);
      // Each pair gets its own directory and store, so no note or export file of an earlier pair
      // is found by a later one.
      const fs::path dir = tmp / std::to_string(run++);
      fs::create_directories(dir);
      auto opened = store::Db::open(dir / "notes.db");
      ASSERT_TRUE(opened) << opened.error().message;
      store::Db& db = *opened;
      const Done done = door.run(db, dir, c.given);
      auto live = db.list();
      auto trash = db.list_trash();
      ASSERT_TRUE(live && trash);
      // Live and trashed notes are counted together, so a note that ended in the trash cannot pass
      // for one that was skipped.
      live->insert(live->end(), trash->begin(), trash->end());
      const Given& g = c.given;

      if (door.refuses) {
        ASSERT_EQ(live->size(), 1u);
        const store::Note& n = live->front();
        if (c.beyond) {
          ASSERT_TRUE(done.error);
          EXPECT_NE(done.error->find(c.refused), std::string::npos) << *done.error;
          EXPECT_NE(done.error->find("cannot be"), std::string::npos) << *done.error;
          ASSERT_TRUE(done.before);
          EXPECT_EQ(n.title, done.before->title) << "unchanged";
          // Bodies are compared by size, since a failed comparison of the strings would print up
          // to 16 MiB.
          EXPECT_EQ(n.body.size(), done.before->body.size());
          EXPECT_EQ(n.tags, done.before->tags);
          EXPECT_EQ(n.updated_at, done.before->updated_at);
        } else {
          EXPECT_FALSE(done.error) << *done.error;
          EXPECT_EQ(n.title.size(), g.title.size());
          EXPECT_EQ(n.body.size(), g.body.size());
          EXPECT_EQ(n.tags.size(), g.tags.size());
        }
        continue;
      }

      // One note beyond the limits must not fail an import as a whole, whichever way that note is
      // held.
      ASSERT_FALSE(done.error) << *done.error;
      const Held held = c.beyond ? c.held : Held::kStored;
      if (c.said && c.beyond && std::string(door.name) != "Db::import_json") {
        // One matching line is enough, and others may stand beside it. It must also name a path,
        // so the user can tell which note it is about.
        const bool said = std::ranges::any_of(
            done.skipped, [&](const Skipped& s) { return s.reason == c.said && !s.path.empty(); });
        EXPECT_TRUE(said) << "a line says: " << c.said;
      }
      if (held == Held::kSkipped) {
        EXPECT_TRUE(live->empty());
        continue;
      }
      ASSERT_EQ(live->size(), 1u);
      const store::Note& n = live->front();
      // This holds for each note an import stores, including one that lost tags or got a new id.
      EXPECT_LE(text_bytes(n), kMaxNoteBytes);
      EXPECT_TRUE(store::usable_id(n.id));
      if (g.id && (door.carries & kId)) {
        if (held == Held::kNewId) {
          EXPECT_NE(n.id, *g.id);
        } else {
          EXPECT_EQ(n.id, *g.id);
        }
      }
      EXPECT_EQ(n.title.size(), g.title.size());
      // A text beyond the limit was skipped above, so this sees just the one that fills it and
      // shows that no byte was lost.
      if (c.limit == kText) EXPECT_EQ(text_bytes(n), given_bytes(g));
      switch (held) {
        case Held::kTagLeftOut:
          // The case gives "a" and a tag of 257 bytes; the long one is dropped whole, not
          // shortened, and its neighbour stays.
          EXPECT_EQ(n.tags, std::vector<std::string>{"a"});
          break;
        case Held::kTagsCut:
          EXPECT_EQ(n.tags.size(), kMaxTags);
          break;
        default:
          EXPECT_EQ(n.tags.size(), g.tags.size());
      }
      if (g.created && (door.carries & kTime)) {
        // The expected value comes from the store's own clamp_time, for the times beyond the years
        // and for the one at the end of 9999 alike.
        EXPECT_EQ(n.created_at, store::clamp_time(*g.created));
      }
    }
  }
}

}  // namespace
}  // namespace plim::exchange::test
