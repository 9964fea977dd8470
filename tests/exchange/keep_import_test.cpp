// Google Keep Takeouts, as a folder of any name and as a .zip, through import_path into a store.
#include "exchange/keep_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/import_path.hpp"
#include "exchange_fixture.hpp"
#include "store/clock.hpp"
#include "zip_writer.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// One Takeout's Keep files: notes of every kind, their HTML twins, an attachment, Labels.txt,
// another service's JSON, a file that is not JSON and a note with a member of the wrong kind.
Members keep_files() {
  // A checklist with a label, a pin and both times. The innermost of the three braces around a
  // label is a name and value pair, the next makes the object and the outer one the list; with one
  // pair fewer the library would build an object instead of a list.
  const json shopping = {
      {"title", "Shopping"},
      {"listContent",
       {{{"text", "milk"}, {"isChecked", false}}, {{"text", "bread"}, {"isChecked", true}}}},
      {"labels", {{{"name", "Home"}}}},
      {"isPinned", true},
      {"isArchived", false},
      {"isTrashed", false},
      {"color", "DEFAULT"},
      {"createdTimestampUsec", 1'600'000'000'123'456},
      {"userEditedTimestampUsec", 1'600'000'500'654'321}};
  // Has an attachment and the archived flag, but no creation time, so the edit time has to stand
  // in for it.
  const json idea = {{"title", "Idea"},
                     {"textContent", "Think big"},
                     {"attachments", {{{"filePath", "photo.jpg"}, {"mimetype", "image/jpeg"}}}},
                     {"labels", {{{"name", "Work"}}, {{"name", "Ideas"}}}},
                     {"isArchived", true},
                     {"isTrashed", false},
                     {"userEditedTimestampUsec", 1'610'000'000'000'000}};
  // A note in Keep's trash, which must arrive in the store's Trash with its own edit time. It
  // shares the label "Home" with the shopping note, which tests that a tag is counted once.
  const json old = {{"title", "Old"},
                    {"textContent", "gone"},
                    {"labels", {{{"name", "Home"}}}},
                    {"isTrashed", true},
                    {"createdTimestampUsec", 1'500'000'000'000'000},
                    {"userEditedTimestampUsec", 1'500'000'100'000'000}};
  // The barest note that is still recognized: no title, labels or times. isPinned is there because
  // textContent alone would not mark it as Keep's.
  const json bare = {{"textContent", "just text"}, {"isPinned", false}};
  // Of these files four are importable notes and two, Broken.json and Wrong.json, must be
  // reported. The rest belong to a normal Takeout and must be passed over without a word.
  return {{"Shopping.json", shopping.dump()},
          {"Shopping.html", "<html><body>Shopping</body></html>"},
          {"Idea.json", idea.dump()},
          {"Idea.html", "<html></html>"},
          {"photo.jpg", "\xFF\xD8\xFF not really a picture"},
          {"Old.json", old.dump()},
          {"Bare.json", bare.dump()},
          {"Labels.txt", "Home\nWork\n"},
          {"other-service.json", R"({"kind":"something else","items":[]})"},
          {"Broken.json", R"({"title": "half)"},
          {"Wrong.json", R"({"textContent": 5, "userEditedTimestampUsec": 1})"}};
}

using KeepImport = ExchangeTest;

TEST_F(KeepImport, FolderOfAnyNameAndZipGiveTheSameNotes) {
  const struct {
    const char* what;
    bool zip;
    const char* inner;  // where the Keep files sit inside the Takeout
  } cases[] = {
      {"folder not named Keep, nested", false, "Takeout/Notizen"},
      {"zip with a nested Keep folder", true, "Takeout/Keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one temporary folder, so each needs a database name of its own for the
    // counts to start from zero.
    auto fresh = other_db(c.zip ? "zip.db" : "folder.db");
    fs::path input;
    if (c.zip) {
      Members members{{"Takeout/archive_browser.html", "<html></html>"}};
      // The parentheses join "/" and name into a string first; c.inner and "/" are both plain
      // character pointers and could not be added.
      for (auto& [name, bytes] : keep_files()) members.emplace_back(c.inner + ("/" + name), bytes);
      input = temp() / "takeout.zip";
      ASSERT_TRUE(write_zip(input, members));
    } else {
      input = temp() / "Takeout";
      // The input is the Takeout folder itself, so the notes lie one level down and have to be
      // found by searching.
      fs::create_directories(input / "Notizen");
      testing::write_bytes(input / "archive_browser.html", "<html></html>");
      for (const auto& [name, bytes] : keep_files())
        testing::write_bytes(input / "Notizen" / name, bytes);
    }

    // The clock is read on both sides of the import, so a time the import sets itself can be
    // checked without knowing it exactly.
    const std::int64_t before = store::now_ms();
    auto done = import_path(fresh, input);
    const std::int64_t after = store::now_ms();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->format, "Google Keep");
    // Shopping, Idea, Old and Bare: the trashed note counts as added too.
    EXPECT_EQ(done->added, 4);
    EXPECT_EQ(done->tags, 4) << "home, work, ideas, archived";
    EXPECT_EQ(done->attachments, 1);
    // A set, since the order in which files are visited may differ between a folder and an
    // archive.
    std::set<std::pair<std::string, std::string>> skipped;
    for (const auto& s : done->skipped) {
      // A skipped zip member's path is the archive's path followed by the member's name, so taking
      // the input off works for both kinds.
      skipped.emplace(s.path.lexically_relative(input).string(), s.reason);
    }
    // The zip's names still begin with "Takeout/", while for the folder that part is the input
    // itself and drops out.
    const std::string in = c.zip ? std::string(c.inner) + "/" : "Notizen/";
    // Compared as a whole, so a report about an HTML twin, the photo, Labels.txt or the other
    // service's JSON would fail here.
    EXPECT_EQ(skipped, (std::set<std::pair<std::string, std::string>>{
                           {in + "Broken.json", "not valid JSON"},
                           {in + "Wrong.json", "textContent is not text"}}));

    auto live = fresh.list().value();
    // Three of the four added notes; Old is in the Trash and not in this list.
    ASSERT_EQ(live.size(), 3u);
    std::map<std::string, store::Note> by_title;
    for (auto& n : live) by_title.emplace(n.title, n);
    const store::Note& shopping = by_title.at("Shopping");
    EXPECT_EQ(shopping.body, "- [ ] milk\n- [x] bread");
    EXPECT_EQ(shopping.tags, Strings{"home"});
    EXPECT_TRUE(shopping.pinned);
    // Keep counts in microseconds and the store in milliseconds, and the remainder is cut off:
    // 1'600'000'000'123'456 becomes 1'600'000'000'123.
    EXPECT_EQ(shopping.created_at, 1'600'000'000'123);
    // Cut in the same way: the last six digits, 654'321, become 654.
    EXPECT_EQ(shopping.updated_at, 1'600'000'500'654);
    const store::Note& idea = by_title.at("Idea");
    // The picture itself is not stored. Its name stays in the body, set off by a blank line, so
    // the reader knows that something was attached.
    EXPECT_EQ(idea.body, "Think big\n\n[attachment: photo.jpg]");
    // The archived flag lives on as a tag beside the labels, which are in lower case and sorted.
    EXPECT_EQ(idea.tags, (Strings{"archived", "ideas", "work"}));
    EXPECT_FALSE(idea.pinned);
    EXPECT_EQ(idea.created_at, 1'610'000'000'000) << "no creation time: the edit time";
    const store::Note& bare = by_title.at("");
    EXPECT_EQ(bare.body, "just text");
    EXPECT_TRUE(bare.tags.empty());
    EXPECT_GE(bare.updated_at, before) << "no times: the import's";

    auto trash = fresh.list_trash().value();
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].title, "Old");
    EXPECT_EQ(trash[0].tags, Strings{"home"});
    EXPECT_EQ(trash[0].updated_at, 1'500'000'100'000);
    // Stops here when the time is absent, since the next lines read the optional's value.
    ASSERT_TRUE(trash[0].trashed_at);
    EXPECT_GE(*trash[0].trashed_at, before) << "trashed now, so kept the Trash's full time";
    EXPECT_LE(*trash[0].trashed_at, after);
  }
}

// One Keep note's file imported alone: the notes a member of the wrong kind leaves out.
TEST_F(KeepImport, NoteWithAMemberOfTheWrongKindIsSkippedWithTheReason) {
  // Each text has one member of the wrong kind. The reason names the innermost member at fault, so
  // a bad entry in listContent is reported as "text" and not as the list.
  const struct {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"textContent": "x", "isPinned": "yes"})", "isPinned is not true or false"},
      {R"({"listContent": {"text": "a"}, "isArchived": false})", "listContent is not a list"},
      {R"({"listContent": ["a"], "isTrashed": false})",
       "listContent holds an entry that is not an object"},
      {R"({"listContent": [{"text": 1}], "isTrashed": false})", "text is not text"},
      {R"({"textContent": "x", "labels": [{"name": 2}], "isPinned": true})", "name is not text"},
      {R"({"title": "t", "userEditedTimestampUsec": "123"})",
       "userEditedTimestampUsec is not a whole number"},
      {R"({"attachments": [{"filePath": []}], "createdTimestampUsec": 1})", "filePath is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const fs::path file = temp() / "note.json";
    testing::write_bytes(file, c.json);
    auto done = import_path(db(), file);
    // Leaving out the one note there is counts as a finished import with nothing added, not as an
    // error.
    ASSERT_TRUE(done) << done.error().message;
    // The file is still recognized as Keep's although a member such as isPinned holds the wrong
    // kind of value; otherwise the user would be told that the input is unknown instead of what is
    // wrong with it.
    EXPECT_EQ(done->format, "Google Keep");
    EXPECT_EQ(done->added, 0);
    ASSERT_EQ(done->skipped.size(), 1u);
    EXPECT_EQ(done->skipped[0].path, file);
    EXPECT_EQ(done->skipped[0].reason, c.reason);
  }
  // The cases share this store, so one look at the end covers them together.
  EXPECT_TRUE(db().list()->empty());
}

TEST_F(KeepImport, ZipThatCannotBeReadOrHoldsNoKeepNotesChangesNothing) {
  // A note that is there beforehand shows that a failed import neither adds to the store nor
  // clears it.
  add({in_note("n1", "Mine", "kept")});
  const fs::path damaged = temp() / "damaged.zip";
  // Begins with the signature of a zip entry, but the bytes after it form no archive, so reading
  // it has to fail.
  testing::write_bytes(damaged, std::string("PK\x03\x04", 4) + std::string(200, '\x01'));
  const fs::path foreign = temp() / "photos.zip";
  // A sound archive whose JSON has just a title, which does not make it a Keep note. The error
  // must say so instead of reporting an import of zero notes.
  ASSERT_TRUE(write_zip(foreign, {{"Takeout/Photos/a.json", R"({"title":"a.jpg"})"},
                                  {"Takeout/Photos/a.jpg", "jpeg"}}));
  const struct {
    fs::path input;
    std::string error;  // the start of the error's text
  } cases[] = {
      {damaged, damaged.string() + ": "},
      {foreign, foreign.string() + " holds no Google Keep notes"},
  };
  for (const auto& c : cases) {
    auto done = import_path(db(), c.input);
    ASSERT_FALSE(done) << c.input;
    // Compared by its start, because the rest of the text for a damaged archive is not pinned down
    // here.
    EXPECT_TRUE(done.error().message.starts_with(c.error)) << done.error().message;
  }
  auto live = db().list().value();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].title, "Mine");
}

TEST_F(KeepImport, ZipMemberOverTheCapIsSkippedUnread) {
  // The text alone is as long as the cap, so the JSON around it takes the file over. It would be a
  // valid note otherwise, which leaves its size as the one reason to skip it.
  const std::string huge =
      R"({"textContent":")" + std::string(kKeepFileCap, 'a') + R"(","userEditedTimestampUsec":1})";
  const fs::path zip = temp() / "takeout.zip";
  ASSERT_TRUE(write_zip(
      zip, {{"Keep/huge.json", huge}, {"Keep/small.json", R"({"title":"Small","isPinned":false,
                                                       "textContent":"ok"})"}}));
  auto done = import_path(db(), zip);
  ASSERT_TRUE(done) << done.error().message;
  // The small note beside it still arrives: one member that is too large does not fail the
  // archive.
  EXPECT_EQ(done->added, 1);
  ASSERT_EQ(done->skipped.size(), 1u);
  // The path runs on from the archive into the member, so a report shows both where the file is
  // and which one it is.
  EXPECT_EQ(done->skipped[0].path, zip / "Keep/huge.json");
  EXPECT_EQ(done->skipped[0].reason, "larger than 16 MB");
  EXPECT_EQ(live_by_title().count("Small"), 1u);
}

}  // namespace
}  // namespace plim::exchange::test
