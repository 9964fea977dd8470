// Standard Notes backups through import_path into a store: notes with the tags that reference
// them, and the refusal of an encrypted backup.
#include "exchange/standard_notes_import.hpp"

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

// Tags and notes are linked from either side: t1 lists its notes, while n2 names t2 itself. The
// pin stands under appData in n1 and directly in the content in n6, and the tag items and the
// component are not notes.
constexpr char kBackup[] = R"({
  "version": "004",
  "items": [
    {"uuid": "n1", "content_type": "Note", "created_at": "2022-01-02T03:04:05.678Z",
     "updated_at": "2022-02-01T00:00:00.000Z",
     "content": {"title": "Plan", "text": "step 1\nstep 2", "references": [],
                 "appData": {"org.standardnotes.sn": {"pinned": true,
                             "client_updated_at": "2022-01-15T00:00:00.000Z"}}}},
    {"uuid": "n2", "content_type": "Note",
     "content": {"title": "Shelved", "text": "old", "archived": true,
                 "references": [{"uuid": "t2", "content_type": "Tag"}]}},
    {"uuid": "n3", "content_type": "Note", "updated_at": "2021-05-05T05:05:05.000Z",
     "content": {"title": "Thrown away", "text": "x", "trashed": true}},
    {"uuid": "n4", "content_type": "Note", "deleted": true},
    {"uuid": "n5", "content_type": "Note", "content": {"title": 7, "text": "y"}},
    {"uuid": "n6", "content_type": "Note", "content": {"text": "no title", "pinned": true}},
    {"uuid": "t1", "content_type": "Tag",
     "content": {"title": "Work", "references": [{"uuid": "n1", "content_type": "Note"},
                                                 {"uuid": "n3", "content_type": "Note"}]}},
    {"uuid": "t2", "content_type": "Tag", "content": {"title": "Later", "references": []}},
    {"uuid": "c1", "content_type": "SN|Component", "content": {"name": "an editor"}}
  ]
})";

using StandardNotesImport = ExchangeTest;

// Follows the items through the import: which become notes, which are skipped with a reason, and
// how flags, references and times end up on the stored notes.
TEST_F(StandardNotesImport, NotesTakeTheirTagsPinsTimesAndTrash) {
  const fs::path file = temp() / "backup.txt";
  testing::write_bytes(file, kBackup);
  auto done = import_path(db(), file);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->format, "Standard Notes");
  // n1, n2, n3 and n6 are stored, the trashed one included.
  EXPECT_EQ(done->added, 4);
  EXPECT_EQ(done->tags, 3) << "work, later, archived";
  // Only the deleted note and the one with a number for a title give a line; the tags and the
  // component are passed over without one.
  ASSERT_EQ(done->skipped.size(), 2u);
  EXPECT_EQ(done->skipped[0].path, file.string() + ": items[3]");
  EXPECT_EQ(done->skipped[0].reason, "deleted in Standard Notes");
  EXPECT_EQ(done->skipped[1].path, file.string() + ": items[4]");
  EXPECT_EQ(done->skipped[1].reason, "its title or text is not text");

  const auto live = live_by_title();
  ASSERT_EQ(live.size(), 3u);
  const store::Note& plan = live.at("Plan");
  EXPECT_EQ(plan.body, "step 1\nstep 2");
  // The link comes from the tag's own references, and the title "Work" is stored in lower case.
  EXPECT_EQ(plan.tags, Strings{"work"});
  EXPECT_TRUE(plan.pinned);
  EXPECT_EQ(plan.created_at, *parse_iso_time("2022-01-02T03:04:05.678Z"));
  EXPECT_EQ(plan.updated_at, *parse_iso_time("2022-01-15T00:00:00.000Z"))
      << "the user's last edit, not the server's";
  // "later" comes from the note's own reference, as t2 lists no notes. "archived" is made from the
  // archived flag, so that state is kept as a tag.
  EXPECT_EQ(live.at("Shelved").tags, (Strings{"archived", "later"}));
  // n6 has no title, so it is found under the empty string; its text is the words "no title",
  // which stay in the body and are not moved up.
  EXPECT_TRUE(live.at("").pinned);
  EXPECT_EQ(live.at("").body, "no title");

  const auto trash = trash_by_title();
  ASSERT_EQ(trash.size(), 1u);
  // A note in the trash takes its tags as a live one does.
  EXPECT_EQ(trash.at("Thrown away").tags, Strings{"work"});
  // n3 has no client_updated_at, so the item's updated_at is used instead.
  EXPECT_EQ(trash.at("Thrown away").updated_at, *parse_iso_time("2021-05-05T05:05:05.000Z"));
}

TEST_F(StandardNotesImport, EncryptedBackupIsRefusedAndNothingImported) {
  // Each backup shows encryption in another way: key parameters with string content, auth_params
  // with no items at all, and an item whose content is a string. The last has a readable note
  // before the encrypted one, so importing item by item until the first failure would leave that
  // note behind.
  const char* backups[] = {
      R"({"version": "004", "keyParams": {"identifier": "a@b.c", "version": "004"},
          "items": [{"uuid": "n1", "content_type": "Note", "content": "004:abc:def:ghi",
                     "enc_item_key": "004:jkl"}]})",
      R"({"auth_params": {"version": "003"}, "items": []})",
      R"({"items": [{"uuid": "n1", "content_type": "Note", "content": {"title": "a"}},
                    {"uuid": "n2", "content_type": "Note", "content": "003:xyz"}]})",
  };
  for (const char* text : backups) {
    const fs::path file = temp() / "backup.json";
    testing::write_bytes(file, text);
    auto done = import_path(db(), file);
    ASSERT_FALSE(done) << text;
    // The whole message is compared, so the refusal must be this one and not a parse error or some
    // other failure.
    EXPECT_EQ(done.error().message, file.string() + ": " + kEncryptedStandardNotes);
  }
  // All three files went to the same store, so one note taken from any of them would show here.
  EXPECT_TRUE(db().list()->empty());
}

}  // namespace
}  // namespace plim::exchange::test
