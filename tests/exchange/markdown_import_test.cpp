// Reading Markdown files as people and other programs write them, and importing a folder.
#include "exchange/markdown_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "exchange/front_matter.hpp"
#include "exchange/iso_time.hpp"
#include "exchange/markdown_export.hpp"
#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Passed as the file's own time. No time written in the table equals it, so finding it in a note
// means the fallback was used.
constexpr std::int64_t kMtime = 1'650'000'000'000;

// Each text goes through note_from_file with "file" as the name to fall back on. Front matter that
// can be read is cut from the body; a block that is broken, unclosed or no mapping stays in the
// body, and the title is then sought there.
TEST(NoteFromFile, ReadsTheCommonForms) {
  const struct {
    const char* what;
    std::string text;
    // Taken from the front matter if it has a title, even an empty one, as the last case shows;
    // otherwise from the first "# " heading outside a code fence, otherwise from the file name.
    std::string title;
    std::string body;
    // A list keeps its items as written, so "#two" keeps its hash. Plain text is split at commas,
    // or, when it is made of hash words, at the spaces and without the hashes.
    Strings tags;
    // nullopt means the file says nothing about it, which is not the same as the false that
    // "pinned: no" gives.
    std::optional<bool> pinned;
    // Milliseconds since 1970. 10:00 at +02:00 is 08:00 UTC, and a time without a zone is read as
    // UTC. A bare 1700000000 is taken as seconds and multiplied by 1000, while 1700000000123
    // already is in milliseconds.
    std::int64_t created;
    std::int64_t updated;
  } cases[] = {
      {"flow list",
       "---\ntitle: Plan\ntags: [a, b]\npinned: true\n---\nbody\n",
       "Plan",
       "body\n",
       {"a", "b"},
       true,
       kMtime,
       kMtime},
      {"block list",
       "---\ntags:\n  - one\n  - \"#two\"\n---\n",
       "file",
       "",
       {"one", "#two"},
       std::nullopt,
       kMtime,
       kMtime},
      {"comma text",
       "---\ntags: work, home life\n---\nx",
       "file",
       "x",
       {"work", "home life"},
       std::nullopt,
       kMtime,
       kMtime},
      {"hash words",
       "---\ntags: #idea #to-do\n---\nx",
       "file",
       "x",
       {"idea", "to-do"},
       std::nullopt,
       kMtime,
       kMtime},
      {"quoted hash words",
       "---\ntags: \"#idea #later\"\npinned: no\n---\n",
       "file",
       "",
       {"idea", "later"},
       false,
       kMtime,
       kMtime},
      {"heading, no front matter",
       "intro\n# The Title #\n\ntext\n",
       "The Title",
       "intro\n# The Title #\n\ntext\n",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"heading in a code fence passed over",
       "```\n# not this\n```\n# This\n",
       "This",
       "```\n# not this\n```\n# This\n",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"file name as title",
       "just text\n## not a first-level heading\n",
       "file",
       "just text\n## not a first-level heading\n",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"broken YAML stays in the body",
       "---\ntitle: [unclosed\n---\n# Head\n",
       "Head",
       "---\ntitle: [unclosed\n---\n# Head\n",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"not a mapping stays in the body",
       "---\njust a line\n---\nrest",
       "file",
       "---\njust a line\n---\nrest",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"never closed stays in the body",
       "---\ntitle: x\nno end",
       "file",
       "---\ntitle: x\nno end",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"CRLF and a byte order mark",
       "\xEF\xBB\xBF---\r\ntitle: T\r\ntags: [x]\r\n...\r\nline\r\n",
       "T",
       "line\r\n",
       {"x"},
       std::nullopt,
       kMtime,
       kMtime},
      {"date alone fills both",
       "---\ndate: 2024-01-05\n---\n",
       "file",
       "",
       {},
       std::nullopt,
       1'704'412'800'000,
       1'704'412'800'000},
      {"created_at and updated_at with zones",
       "---\ncreated_at: 2024-01-05T10:00:00+02:00\nupdated_at: 2024-01-05 08:00:01.5\n---\n",
       "file",
       "",
       {},
       std::nullopt,
       1'704'441'600'000,
       1'704'441'601'500},
      {"created wins over date, numbers are epoch times",
       "---\ncreated: 1700000000\nupdated: 1700000000123\ndate: 2020-01-01\n---\n",
       "file",
       "",
       {},
       std::nullopt,
       1'700'000'000'000,
       1'700'000'000'123},
      {"nesting too deep for the YAML reader stays in the body",
       "---\n" + std::string(100000, '[') + "\n---\nx",
       "file",
       "---\n" + std::string(100000, '[') + "\n---\nx",
       {},
       std::nullopt,
       kMtime,
       kMtime},
      {"unreadable time falls back",
       "---\ncreated: someday\ntitle: \"\"\n---\n# H\n",
       "",
       "# H\n",
       {},
       std::nullopt,
       kMtime,
       kMtime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const store::InNote note = note_from_file(c.text, "file", {}, kMtime);
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.body, c.body);
    // A missing tag list and an empty one count as the same here.
    EXPECT_EQ(note.tags.value_or(Strings{}), c.tags);
    EXPECT_EQ(note.pinned, c.pinned);
    EXPECT_EQ(note.created_at, c.created);
    EXPECT_EQ(note.updated_at, c.updated);
  }
}

// Parsing is checked against fixed values, then against format_iso_ms by going there and back.
TEST(IsoTime, ParsesTheFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    // nullopt for a text that must be refused. An offset is subtracted: 12:30 at -0130 is 14:00
    // UTC, and 12:30 at +05 is 07:30 UTC. Digits beyond the milliseconds are dropped, so .123456
    // gives 123.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2024-02-29", 1'709'164'800'000},
      {"2024-02-29T12:30Z", 1'709'209'800'000},
      {"2024-02-29t12:30:00,25z", 1'709'209'800'250},
      {"2024-02-29T12:30:00.123456-0130", 1'709'215'200'123},
      {"2024-02-29T12:30:00+05", 1'709'191'800'000},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-01T25:00", std::nullopt},
      {"2024-01-01T10:00:00.", std::nullopt},
      {"2024-01-01T10:00:00Zjunk", std::nullopt},
      {"24-01-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
  // The edges matter most: -1 is the last millisecond of 1969, where rounding toward zero would
  // give a wrong date, and the largest value is the last millisecond of the year 9999, the end of
  // four-digit years.
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{1'709'209'800'250}, std::int64_t{-1},
                                std::int64_t{253'402'300'799'999}}) {
    EXPECT_EQ(parse_iso_time(format_iso_ms(ms)), ms) << format_iso_ms(ms);
  }
  EXPECT_EQ(format_iso_ms(1'709'209'800'250), "2024-02-29T12:30:00.250Z");
}

TEST(NoteFileText, WritesFrontMatterThenTheBody) {
  store::Note note;
  note.id = "n1";
  // Quotes and a colon followed by a space both mean something in YAML, so the title has to be
  // quoted and its quotes escaped.
  note.title = "Say \"hi\": now";
  // The body starts with a line that looks like a front matter fence and ends in CRLF. Both have
  // to come out unchanged, right after the real closing fence.
  note.body = "---\nbody\r\n";
  note.tags = {"a", "b c"};
  note.pinned = true;
  note.created_at = 1'709'209'800'250;
  // One millisecond after created_at, so that mixing up the two times would show.
  note.updated_at = 1'709'209'800'251;
  EXPECT_EQ(note_file_text(note),
            "---\n"
            "id: \"n1\"\n"
            "title: \"Say \\\"hi\\\": now\"\n"
            "tags: [\"a\", \"b c\"]\n"
            "pinned: true\n"
            "created: 2024-02-29T12:30:00.250Z\n"
            "updated: 2024-02-29T12:30:00.251Z\n"
            "---\n"
            "---\nbody\r\n");
}

using FolderImport = ExchangeTest;

// Four files become notes. Hidden files and folders are passed over without a word, while links,
// other file types and text that is not UTF-8 are reported with a reason.
TEST_F(FolderImport, NestedFoldersBecomeTagsAndWhatIsSkippedIsSaid) {
  const fs::path root = temp() / "vault";
  fs::create_directories(root / "work" / "clients");
  fs::create_directories(root / ".git" / "objects");
  fs::create_directories(root / ".obsidian");
  testing::write_bytes(root / "top.md", "---\ntags: [inbox]\n---\nTop\n");
  // The extension is in capitals and must still count as Markdown. The note gets a tag for each of
  // the two folders above it.
  testing::write_bytes(root / "work" / "clients" / "Acme.MD", "# Acme Ltd\ncall them\n");
  testing::write_bytes(root / "work" / "plain.txt", "text file");
  testing::write_bytes(root / "work" / "long.markdown", "---\ntitle: Long\n---\n");
  testing::write_bytes(root / ".git" / "objects" / "x.md", "hidden folder");
  testing::write_bytes(root / ".obsidian" / "app.md", "hidden folder");
  testing::write_bytes(root / ".hidden.md", "hidden file");
  testing::write_bytes(root / "picture.png", "\x89PNG");
  // A lone E9 byte is "é" in Latin-1 but no complete character in UTF-8.
  testing::write_bytes(root / "latin1.md", "caf\xE9");
  testing::write_bytes(temp() / "outside.md", "outside the folder");
  fs::create_symlink(temp() / "outside.md", root / "link.md");
  // Points to the folder that holds the vault itself, so an import that followed it would come
  // back to the vault again and again.
  fs::create_directory_symlink(temp().path(), root / "up");

  auto imported = import_markdown_folder(db(), root);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->added, 4);
  std::map<std::string, std::string> skipped;
  for (const Skipped& s : imported->skipped) {
    skipped.emplace(s.path.lexically_relative(root).string(), s.reason);
  }
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {"latin1.md", "not UTF-8 text"},
                         {"link.md", "a symbolic link"},
                         {"picture.png", "not a Markdown or text file"},
                         {"up", "a symbolic link"},
                     }));

  // Keyed by title, which also checks where each title came from: "top" and "plain" from the file
  // names, "Acme Ltd" from a heading, "Long" from the front matter.
  std::map<std::string, Strings> tags_by_title;
  for (const auto& [id, note] : by_id(db())) tags_by_title[note.title] = note.tags;
  EXPECT_EQ(tags_by_title, (std::map<std::string, Strings>{
                               {"top", {"inbox"}},
                               {"Acme Ltd", {"clients", "work"}},
                               {"plain", {"work"}},
                               {"Long", {"work"}},
                           }));
}

// The files claim ids in the order of their names: a.md says what its note says and is skipped,
// b.md updates its note, c.md gets the free id "fresh". d.md and e.md come too late for their ids
// and become notes of their own, which makes three added and one updated.
TEST_F(FolderImport, TakenIdsNeverDropText) {
  add({in_note("same", "Kept", "as is"), in_note("edited", "Old", "old text")});
  const fs::path root = temp() / "in";
  fs::create_directory(root);
  testing::write_bytes(root / "a.md", "---\nid: same\ntitle: Kept\n---\nas is");
  testing::write_bytes(root / "b.md", "---\nid: edited\ntitle: Old\n---\nnew text");
  testing::write_bytes(root / "c.md", "---\nid: fresh\n---\none");
  testing::write_bytes(root / "d.md", "---\nid: fresh\n---\ntwo");
  testing::write_bytes(root / "e.md", "---\nid: edited\ntitle: Again\n---\nagain");

  auto imported = import_markdown_folder(db(), root);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->added, 3);
  EXPECT_EQ(imported->updated, 1);
  ASSERT_EQ(imported->skipped.size(), 1u);
  EXPECT_EQ(imported->skipped[0].path, root / "a.md");
  EXPECT_EQ(imported->skipped[0].reason, "already in the store");
  const auto notes = by_id(db());
  EXPECT_EQ(notes.at("edited").body, "new text");
  EXPECT_EQ(notes.at("fresh").body, "one");
  // A multiset, so that a text stored twice would show. Two notes at the start and three added
  // make five; only the "old text" that b.md replaced is missing.
  std::multiset<std::string> bodies;
  for (const auto& [id, n] : notes) bodies.insert(n.body);
  EXPECT_EQ(bodies, (std::multiset<std::string>{"as is", "new text", "one", "two", "again"}));
}

// A folder this program exported, edited and imported back: each file edits its own note (the
// replaced text kept in the note's history), an unchanged file is passed over, a note in the
// Trash stays there, and a file copied under another name becomes a note of its own.
TEST_F(FolderImport, AnExportedFolderBringsItsEditsBack) {
  store::InNote a = in_note("a", "Alpha", "alpha text");
  a.tags = Strings{"work"};
  add({a, in_note("b", "Beta", "beta text"), in_note("c", "Gamma", "gamma text"),
       in_note("t", "Trashed", "trashed text")});
  const fs::path root = folder();
  auto written = export_markdown_folder(db(), root);
  ASSERT_TRUE(written) << written.error().message;
  // Trashed after the export, so its file is still in the folder to be edited.
  ASSERT_TRUE(db().trash_note("t", 1));
  std::map<std::string, fs::path> file_of;
  for (const auto& entry : fs::directory_iterator(root)) {
    // Passes over the export's record, which lies in the same folder.
    if (entry.path().extension() != ".md") continue;
    auto text = read_note_file(testing::read_bytes(entry.path()));
    ASSERT_TRUE(text.front && text.front->id) << entry.path();
    // Finds each file by the id in its front matter, so the test does not depend on how the export
    // names files.
    file_of[*text.front->id] = entry.path();
  }
  ASSERT_EQ(file_of.size(), 4u);
  // Alpha: new title, body, tags and pin; Beta: only its tags; Gamma unchanged; the Trashed
  // note's file edited; Beta's file copied with another text.
  testing::write_bytes(file_of["a"],
                       "---\nid: a\ntitle: Alpha 2\ntags: [home]\npinned: true\n"
                       "updated: 2030-01-02T03:04:05.000Z\n---\nalpha edited\n");
  // The title and body are exactly Beta's own, which leaves the tags as the one difference that
  // can cause an update.
  testing::write_bytes(file_of["b"], "---\nid: b\ntitle: Beta\ntags: [later]\n---\nbeta text");
  testing::write_bytes(file_of["t"], "---\nid: t\ntitle: Trashed\n---\nedited in the file");
  // Claims Beta's id, but its name sorts after Beta's own file, which keeps the id.
  testing::write_bytes(root / "zz copy.md", "---\nid: b\ntitle: Beta copy\n---\ncopy text");

  auto imported = import_markdown_folder(db(), root);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->updated, 2);
  EXPECT_EQ(imported->added, 1);
  std::map<std::string, std::string> skipped;
  for (const Skipped& s : imported->skipped) skipped[s.path.filename().string()] = s.reason;
  EXPECT_EQ(skipped.at(file_of["c"].filename().string()), "already in the store");
  // Looks only for the word, so the rest of the reason may be reworded. at() throws if the file
  // was not reported as skipped.
  EXPECT_NE(skipped.at(file_of["t"].filename().string()).find("Trash"), std::string::npos);

  const auto notes = by_id(db());
  // Alpha, Beta, Gamma and the copy; the trashed note is looked up on its own below.
  EXPECT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes.at("a").title, "Alpha 2");
  EXPECT_EQ(notes.at("a").body, "alpha edited\n");
  EXPECT_EQ(notes.at("a").tags, Strings{"home"});
  EXPECT_TRUE(notes.at("a").pinned);
  // The time comes from the "updated" line in the file, not from the moment of the import.
  EXPECT_EQ(notes.at("a").updated_at, parse_iso_time("2030-01-02T03:04:05.000Z").value());
  EXPECT_EQ(notes.at("b").tags, Strings{"later"});
  EXPECT_EQ(notes.at("b").body, "beta text");
  EXPECT_EQ(trash_by_title().at("Trashed").body, "trashed text");
  EXPECT_EQ(live_by_title().at("Beta copy").body, "copy text");
  // What the edit replaced is in the history.
  auto states = db().note_history("a");
  // Guards the [0] below, which would be undefined on an empty history.
  ASSERT_TRUE(states && !states->empty());
  EXPECT_EQ(db().get_revision("a", (*states)[0].revision)->value().body, "alpha text");
  // Imported again, every file now says what its note says.
  auto again = import_markdown_folder(db(), root);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->updated, 0);
  EXPECT_EQ(again->added, 1);  // the copy's id is taken by Beta: a new note again
}

TEST_F(FolderImport, RefusesWhatIsNoFolder) {
  testing::write_bytes(temp() / "file.md", "x");
  // A path that exists but is a file gets a message of its own; a missing path gets the system's
  // error text.
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {temp() / "file.md", (temp() / "file.md").string() + " is not a folder"},
      {temp() / "missing", (temp() / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = import_markdown_folder(db(), c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // Neither refusal may leave a note behind, not even one made from file.md itself.
  EXPECT_TRUE(by_id(db()).empty());
}

}  // namespace
}  // namespace plim::exchange::test
