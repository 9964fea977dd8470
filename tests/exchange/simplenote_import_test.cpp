// Simplenote's notes.json through import_path into a store: active and trashed notes, and the
// notes and files it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange/import_path.hpp"
#include "exchange/iso_time.hpp"
#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The escapes in the raw string reach the JSON reader as written, so \r and \n become line breaks
// only when it parses them. Entries 3 and 4 of activeNotes cannot be used, and the good ones each
// lack or vary some field.
constexpr char kExport[] = R"({
  "activeNotes": [
    {"id": "a1", "content": "# Groceries\r\n\n\nmilk\neggs\n",
     "creationDate": "2021-03-04T05:06:07.089Z", "lastModified": "2021-03-05T00:00:00.000Z",
     "tags": ["home", "Food"], "systemTags": ["pinned", "markdown"], "collaboratorEmails": []},
    {"id": "a2", "content": "Only a title"},
    {"id": "a3", "content": "Dated oddly\nbody", "creationDate": "yesterday",
     "lastModified": "2020-01-01T00:00:00Z", "pinned": true},
    {"id": "a4", "content": 42},
    "not a note"
  ],
  "trashedNotes": [
    {"id": "t1", "content": "Gone\nbye", "creationDate": "2019-01-01T00:00:00.000Z",
     "lastModified": "2019-06-01T00:00:00.000Z", "tags": ["old"]}
  ]
})";

using SimplenoteImport = ExchangeTest;

TEST_F(SimplenoteImport, ActiveNotesLiveTrashedNotesInTheTrash) {
  const fs::path file = temp() / "notes.json";
  testing::write_bytes(file, kExport);
  auto done = import_path(db(), file);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->format, "Simplenote");
  // Three active notes and the trashed one; a missing date or tag list does not keep a note out.
  EXPECT_EQ(done->added, 4);
  // Distinct tags over all the notes, the trashed one included: home, food and old.
  EXPECT_EQ(done->tags, 3);
  ASSERT_EQ(done->skipped.size(), 2u);
  // A skipped entry is named by its place in the list, counted from 0, because an entry such as
  // the bare string has no id to go by.
  EXPECT_EQ(done->skipped[0].path, file.string() + ": activeNotes[3]");
  EXPECT_EQ(done->skipped[0].reason, "content is not text");
  EXPECT_EQ(done->skipped[1].path, file.string() + ": activeNotes[4]");
  EXPECT_EQ(done->skipped[1].reason, "not a note");

  const auto live = live_by_title();
  ASSERT_EQ(live.size(), 3u);
  // The title is the first line without its heading mark and carriage return. The blank lines
  // after it are dropped, while the line break at the end of the body stays.
  const store::Note& groceries = live.at("Groceries");
  EXPECT_EQ(groceries.body, "milk\neggs\n");
  // Tags come back in lower case and sorted, whatever their order in the file.
  EXPECT_EQ(groceries.tags, (Strings{"food", "home"}));
  // The pin comes from systemTags here, and from a plain "pinned" field in the note dated oddly;
  // either form counts.
  EXPECT_TRUE(groceries.pinned);
  EXPECT_EQ(groceries.created_at, *parse_iso_time("2021-03-04T05:06:07.089Z"));
  EXPECT_EQ(groceries.updated_at, *parse_iso_time("2021-03-05T00:00:00.000Z"));
  EXPECT_EQ(live.at("Only a title").body, "");
  EXPECT_FALSE(live.at("Only a title").pinned);
  const store::Note& odd = live.at("Dated oddly");
  EXPECT_TRUE(odd.pinned);
  EXPECT_EQ(odd.created_at, *parse_iso_time("2020-01-01T00:00:00Z"))
      << "an unreadable creation date: the last change";

  const auto trash = trash_by_title();
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash.at("Gone").body, "bye");
  EXPECT_EQ(trash.at("Gone").tags, Strings{"old"});
  // The file gives no time of trashing, so the test asks just that one is set.
  EXPECT_TRUE(trash.at("Gone").trashed_at);
}

// A file that is not JSON throughout is an error; lists of the wrong kind make no notes and say
// so. Either way the store is as it was.
TEST_F(SimplenoteImport, BrokenFileChangesNothing) {
  const struct {
    const char* text;
    const char* error;  // found in the error's text; nullptr: no error
    std::size_t skipped;
  } cases[] = {
      {R"({"activeNotes": [{"content": "a"})", "parse error", 0},
      {R"({"activeNotes": {"content": "a"}, "trashedNotes": 3})", nullptr, 2},
  };
  // A note already in the store makes a change visible: an import that added or removed anything
  // would move the count from 1.
  add({in_note("n1", "Mine", "kept")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = temp() / "notes.json";
    testing::write_bytes(file, c.text);
    auto done = import_path(db(), file);
    if (c.error != nullptr) {
      ASSERT_FALSE(done);
      // The error opens with the file's path, so the user knows which file could not be read.
      EXPECT_TRUE(done.error().message.starts_with(file.string() + ": ")) << done.error().message;
      EXPECT_NE(done.error().message.find(c.error), std::string::npos) << done.error().message;
    } else {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(done->added, 0);
      EXPECT_EQ(done->skipped.size(), c.skipped);
    }
  }
  // Checked after both files have gone through the same store, so a change made by either would
  // show.
  EXPECT_EQ(db().list()->size(), 1u);
  EXPECT_TRUE(db().list_trash()->empty());
}

}  // namespace
}  // namespace plim::exchange::test
