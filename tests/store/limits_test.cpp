// Notes an older version stored beyond the limits of a note: the store names those sync cannot
// carry, and a restore from a backup keeps them rather than refusing them.
#include <limits>
#include <string>
#include <vector>

#include "store/note_limits.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

// SQL for a text of n bytes: "b" and then spaces (SQLite's printf repeats a %c by its precision;
// spaces keep the full-text index's work small).
std::string bytes_sql(std::size_t n) {
  return "'b' || printf('%.*c', " + std::to_string(n - 1) + ", ' ')";
}

// Writes notes as an older version (or another tool) stored them into the store file at path:
// one too large, one too large with its tags, one with an empty id, one with an id too long, and
// ones beyond only a limit of one field or at the limits.
void store_old_notes(const std::filesystem::path& path) {
  const std::string big = bytes_sql(kMaxNoteBytes + 1);
  const std::string at = bytes_sql(kMaxNoteBytes - 3);  // with the title "T" and the tag "ab"
  raw_exec(path,
           "INSERT INTO notes (id, title, body, pinned, created_at, updated_at) VALUES "
           "('big', 'Book', " +
               big +
               ", 0, 1, 6),"
               "('tagged', 'Tagged', " +
               at +
               ", 0, 1, 5),"
               "('', 'No id', 'x', 0, 1, 4),"
               "('" +
               std::string(kMaxIdBytes + 1, 'i') +
               "', 'Long id', 'x', 0, 1, 3),"
               "('titled', " +
               bytes_sql(kMaxTitleBytes + 1) +
               ", 'x', 0, 1, 2),"
               "('at', 'T', " +
               at +
               ", 0, 1, 1);"
               "INSERT INTO tags (note_id, tag) VALUES ('tagged', 'ab'), ('at', 'ab');");
}

TEST_F(StoreTest, NotesBeyondLimitsNamesTheNotesSyncCannotCarry) {
  make("Ordinary", "text");
  auto none = db().notes_beyond_limits();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  store_old_notes(path_);
  raw_exec(path_, "UPDATE notes SET trashed_at = 7 WHERE id = 'tagged'");
  auto found = db().notes_beyond_limits();
  ASSERT_TRUE(found) << found.error().message;
  std::vector<std::string> lines;
  for (const BeyondLimits& n : *found) lines.push_back(n.id + "|" + n.title + "|" + n.reason);
  // Most recently changed first; trashed notes too; a title beyond its own limit alone travels.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "big|Book|its text is larger than 16 MiB",
                "tagged|Tagged|its text is larger than 16 MiB",
                "|No id|its id is empty",
                std::string(kMaxIdBytes + 1, 'i') + "|Long id|its id is longer than 256 bytes",
            }));
}

TEST_F(StoreTest, RestoreKeepsNotesBeyondTheLimits) {
  const auto old = dir_ / "old.db";
  {
    auto other = Db::open(old);
    ASSERT_TRUE(other) << other.error().message;
  }
  store_old_notes(old);
  ASSERT_TRUE(db().restore_from(old));
  auto big = db().get("big");
  ASSERT_TRUE(big && *big);
  EXPECT_EQ((*big)->body.size(), kMaxNoteBytes + 1);
  EXPECT_TRUE(db().get("")->has_value());
  EXPECT_EQ(db().list()->size(), 6u);
  EXPECT_EQ(db().notes_beyond_limits()->size(), 4u);
}

// import_notes is the last door of every import: an entry that was not held to the limits first
// fails the whole import, and times are brought within the years.
TEST_F(StoreTest, ImportNotesRefusesWhatNoImportHeldToTheLimits) {
  const auto entry = [](std::string id) {
    InNote n;
    n.id = std::move(id);
    n.title = "T";
    n.body = "b";
    return n;
  };
  struct Case {
    const char* name;
    InNote bad;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty id", entry(""), "note 2 of the import: its id is empty"});
  cases.push_back({"id too long", entry(std::string(kMaxIdBytes + 1, 'i')),
                   "note 2 of the import: its id is longer than 256 bytes"});
  InNote tag = entry("tag");
  tag.tags = std::vector<std::string>{std::string(kMaxTagBytes + 1, 'g')};
  cases.push_back({"tag too long", tag, "note 2 of the import: a tag is longer than 256 bytes"});
  InNote title = entry("title");
  title.title = std::string(kMaxTitleBytes + 1, 'x');
  cases.push_back(
      {"title too long", title, "note 2 of the import: its title is longer than 64 KiB"});
  InNote big = entry("big");
  big.body = std::string(kMaxNoteBytes, 'b');
  cases.push_back({"text too large", big, "note 2 of the import: its text is larger than 16 MiB"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = db().import_notes({entry("fine"), c.bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(db().get("fine")->has_value()) << "nothing stored";
  }

  InNote late = entry("late");
  late.created_at = std::numeric_limits<std::int64_t>::max();
  late.updated_at = std::numeric_limits<std::int64_t>::min();
  late.trashed_at = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(db().import_notes({late}));
  auto n = db().get("late");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->created_at, kMaxTimeMs);
  EXPECT_EQ((*n)->updated_at, kMinTimeMs);
  EXPECT_EQ((*n)->trashed_at, kMaxTimeMs);
}

}  // namespace
}  // namespace plim::store::test
