// Export to a Markdown folder, then import into an empty store: the same notes, byte for byte.
#include <gtest/gtest.h>

#include "exchange/markdown_export.hpp"
#include "exchange/markdown_import.hpp"
#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

using RoundTrip = ExchangeTest;

// Each pass adds 6 bytes in 4 characters, as each accented letter takes two bytes in UTF-8, so the
// title is 720 bytes long. That is more than the 255 bytes common file systems allow a name, so
// the file name cannot hold the title and the whole of it has to come back from inside the file.
std::string long_title() {
  std::string s;
  for (int i = 0; i < 120; ++i) s += "\u00E9t\u00E9 ";
  return s;
}

// The notes are picked for what a Markdown file could lose: titles that clash or are no valid file
// names, bodies that look like front matter, line endings, and titles YAML would read as another
// type.
TEST_F(RoundTrip, TrickyNotesComeBackTheSame) {
  add({
      in_note("a1", "Meeting", "first", {"work"}, true),
      in_note("a2", "meeting", "second", {}, false, 1'700'000'000'123),  // same time: by id
      in_note("a3", "MEETING", "third"),
      in_note("b1", "\U0001F389 Party \U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F600"),
      in_note("b2", "\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD", "\u202Bmixed\u202C"),
      in_note("c1", "CON", "device"),
      in_note("c2", "aux.txt", "device too"),
      in_note("c3", "nul", ""),
      in_note("d1", "", ""),
      in_note("d2", "", "untitled with text"),
      in_note("e1", "Looks like front matter", "---\ntitle: fake\ntags: [x]\n---\nreal body\n"),
      in_note("e2", "---", "---\n"),
      in_note("e3", "Windows lines", "line 1\r\nline 2\r\n\r\n"),
      in_note("e4", "Lone CR", "a\rb\r"),
      in_note("e5", "Leading newline", "\n\nstarts low, ends without a break"),
      in_note("f1", "a/b", "slash"),
      in_note("f2", "..", "dots"),
      in_note("f3", "../up", "climbs"),
      in_note("f4", "C:\\Users\\x?*", "windows path"),
      in_note("g1", " padded ", "spaces kept in the title"),
      in_note("g2", "yes", "a YAML boolean as title"),
      in_note("g3", "null", ""),
      in_note("g4", "123", ""),
      in_note("g5", "- [a, b]: {c} # d & *e !f 'g' \"h\"", "YAML punctuation"),
      in_note("g6", "two\nlines\tand \x01 control \u2028 sep \uFEFF bom", "escapes"),
      in_note("g7", long_title(), "long"),
      in_note("h1", "Tagged", "tags", {"alpha", "b-c", "\u00FCn\u00EF", "#hash"}, true, 0, 1),
      in_note("h2", "Far future", "", {}, false, 4'102'444'800'999, 4'102'444'800'999),
  });
  // The expected notes are read back from the store rather than taken from the list above, so
  // whatever the store does to a note as it is added is not blamed on the export.
  const auto before = by_id(db());

  auto exported = export_markdown_folder(db(), folder());
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->written, static_cast<std::int64_t>(before.size()));
  // One file a note, plus the record.
  EXPECT_EQ(testing::TempDir::names_in(folder()).size(), before.size() + 1);

  // The second store starts empty, so each note found in it can only have come from the folder.
  store::Db fresh = other_db();
  auto imported = import_markdown_folder(fresh, folder());
  ASSERT_TRUE(imported) << imported.error().message;
  // The message is evaluated only when the check fails, and then skipped has a first entry to
  // name.
  EXPECT_TRUE(imported->skipped.empty()) << imported->skipped.front().path;
  EXPECT_EQ(imported->added, static_cast<std::int64_t>(before.size()));

  const auto after = by_id(fresh);
  // Equal sizes, together with each id being found below, mean that the two stores hold the same
  // set of ids.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, want] : before) {
    ASSERT_TRUE(after.contains(id)) << id;
    const store::Note& got = after.at(id);
    EXPECT_EQ(got.title, want.title) << id;
    EXPECT_EQ(got.body, want.body) << id;
    EXPECT_EQ(got.tags, want.tags) << id;
    EXPECT_EQ(got.pinned, want.pinned) << id;
    EXPECT_EQ(got.created_at, want.created_at) << id;
    EXPECT_EQ(got.updated_at, want.updated_at) << id;
  }

  // The names: numbered in creation order (then id), made safe.
  const auto names = testing::TempDir::names_in(folder());
  // An empty title becomes Untitled. The title ".." has nothing left once its dots are gone, so it
  // is the third of that name after d1 and d2, while "../up" keeps "_up".
  for (const char* name : {"Meeting.md", "meeting (2).md", "MEETING (3).md", "CON_.md",
                           "aux_.txt.md", "nul_.md", "Untitled.md", "Untitled (2).md", "a_b.md",
                           "Untitled (3).md", "_up.md", "C__Users_x__.md", "padded.md"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

}  // namespace
}  // namespace plim::exchange::test
