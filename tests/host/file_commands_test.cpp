// The panel commands (JSON export, imports from a file or a folder, Markdown folder export)
// through the dispatcher, with a panel double that answers a chosen location; real store files
// and real files in temp folders.
#include "host/file_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/import_path.hpp"
#include "host/dispatcher.hpp"
#include "host/file_location.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using namespace std::chrono;

// Answers every panel with the location it was given (nullopt: the user cancels), either at once
// or, when deferred, only when close() is called.
class PanelDouble : public FileDialogs {
 public:
  // Read when the panel finishes, not when it opens, so with a deferred panel it can still be
  // changed until close().
  std::optional<std::string> answer;
  bool deferred = false;
  // Counts panels of all kinds; a test can expect 0 to show that a command failed before asking
  // the user.
  int shown = 0;
  std::string kind;  // "save" or "open"
  Filter filter;
  // Set by save panels alone. The other kinds leave the previous name in place.
  std::string suggested;

  void save(const Filter& f, const std::string& name, Choice done) override {
    record("save", f);
    suggested = name;
    finish(std::move(done));
  }
  void open(const Filter& f, Choice done) override {
    record("open", f);
    finish(std::move(done));
  }
  void choose_folder(Choice done) override {
    // A folder panel has no file types, so the recorded filter is reset to an empty one and
    // nothing is left over from an earlier panel.
    record("folder", {});
    finish(std::move(done));
  }
  // Needs a panel that was shown while deferred. The callback is taken out of pending_ before it
  // is called, so it runs once and may itself open another panel.
  void close() { std::exchange(pending_, nullptr)(answer); }

 private:
  void record(const char* k, const Filter& f) {
    ++shown;
    kind = k;
    // A copy, because the filter passed by choose_folder is a temporary that is gone after the
    // call.
    filter = f;
  }
  // The one place where the two modes part: a deferred panel keeps the callback for close(), any
  // other calls it at once, so the command answers during dispatch.
  void finish(Choice done) {
    if (deferred) {
      pending_ = std::move(done);
    } else {
      done(answer);
    }
  }
  Choice pending_;
};

// 2025-03-01 12:00:00 UTC.
const system_clock::time_point kMarch1 = sys_days{2025y / March / 1} + 12h;

// Sets up a real store, a dispatcher and the panel double. A test sets panel_.answer, runs a
// command through call(), then looks at the answer, at what the panel was asked, and at the files
// in out_.
class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() { open_store(dir_ / "plim.db"); }

  // Can be called again within a test to go on with another store file. The panel double is kept,
  // so its answer and its counts carry over. As a void method it can use ASSERT, which the
  // constructor itself cannot.
  void open_store(const std::filesystem::path& path) {
    auto db = store::Db::open(path);
    ASSERT_TRUE(db.has_value());
    state_ = std::make_shared<AppState>(AppState{std::make_shared<store::Db>(std::move(*db))});
    // The clock always gives the same time, so the suggested file name can be compared exactly.
    dispatcher_.emplace(state_, &panel_, [] { return kMarch1; });
  }

  // The answer, its text read back as JSON.
  std::expected<json, std::string> call(std::string_view name) {
    // Empty until the reply comes, which lets the checks below tell no answer from an error and
    // also notice a second one.
    std::optional<Answer> answer;
    EXPECT_TRUE(dispatcher_->dispatch(name, json::object(), [&](Answer a) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = std::move(a);
    }));
    EXPECT_TRUE(answer.has_value()) << "not answered";
    // ASSERT is not possible in a method that returns a value, so a missing answer is recorded
    // above and turned into an error here.
    if (!answer) return std::unexpected(std::string("no answer"));
    if (!*answer) return std::unexpected((*answer).error());
    return json::parse(**answer);
  }

  void add_notes(int n) {
    for (int i = 0; i < n; ++i) {
      auto note = state_->db->create();
      ASSERT_TRUE(note);
      // Just the first note is pinned, and each gets one tag of its own, so n notes bring n
      // different tags. Everything is written straight to the store, so no panel is involved.
      ASSERT_TRUE(state_->db->update(note->id, "title " + std::to_string(i), "body", i == 0));
      ASSERT_TRUE(state_->db->add_tag(note->id, "t" + std::to_string(i)));
    }
  }
  std::size_t note_count() { return state_->db->list()->size(); }

  // The order of these members matters at the end of a test: they are destroyed in reverse, so the
  // dispatcher goes before the panel it points to, and the store before its folder.
  testing::TempDir dir_;
  // Apart from the store's folder, so a listing of it shows exactly what the commands wrote.
  testing::TempDir out_;  // where exports go
  PanelDouble panel_;
  std::shared_ptr<AppState> state_;
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(FileCommandsTest, ExportWritesTheDocumentToTheChosenPath) {
  add_notes(3);
  const auto target = out_ / "mine.json";
  panel_.answer = target.string();
  const auto a = call("export_notes_to_file");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, target.string());
  EXPECT_EQ(panel_.kind, "save");
  EXPECT_EQ(panel_.filter.name, "JSON");
  EXPECT_EQ(panel_.filter.extensions, std::vector<std::string>{"json"});
  // The date comes from the fixed clock of the fixture, not from the day of the run.
  EXPECT_EQ(panel_.suggested, "notes-export-2025-03-01.json");

  const std::string text = testing::read_bytes(target);
  const auto doc = json::parse(text);
  ASSERT_EQ(doc["notes"].size(), 3u);
  // The pinned note is the first in the document.
  EXPECT_EQ(doc["notes"][0]["pinned"], true);
  // The document ends without a line break.
  EXPECT_NE(text.back(), '\n');
  // Nothing else is in the folder, so a temporary file left behind would show here.
  EXPECT_EQ(out_.names(), std::set<std::string>{"mine.json"});

  // Imported into an empty store it gives every note; into its own store none.
  open_store(dir_ / "empty.db");
  panel_.answer = target.string();
  const auto first = call("import_notes_from_file");
  ASSERT_TRUE(first) << first.error();
  // Three notes with one tag each, hence 3 added and 3 tags.
  EXPECT_EQ(*first, json::parse(R"({"format": "Plim JSON", "added": 3, "updated": 0, "tags": 3,
                                    "attachments": 0, "skipped": []})"));
  EXPECT_EQ(panel_.kind, "open");
  EXPECT_EQ(panel_.filter.name, "Notes");
  EXPECT_EQ(panel_.filter.extensions, (std::vector<std::string>{"json", "enex", "zip"}));
  const auto again = call("import_notes_from_file");
  ASSERT_TRUE(again) << again.error();
  // The notes are now in the store, so none is added. They are reported as one skipped entry for
  // the file, with the count in its reason, not as three entries.
  EXPECT_EQ((*again)["added"], 0);
  EXPECT_EQ((*again)["skipped"], json::parse(R"([{"path": "mine.json",
                             "reason": "3 notes already in the store or repeated"}])"));
  EXPECT_EQ(note_count(), 3u);
}

TEST_F(FileCommandsTest, ExportReplacesALongerFileWithExactlyTheNewDocument) {
  add_notes(1);
  const auto target = out_ / "old.json";
  // One MiB, far longer than the new document. Had the export overwritten it without shortening
  // it, the rest of the z's would follow the JSON and the parse below would fail.
  testing::write_bytes(target, std::string(1 << 20, 'z'));
  ::chmod(target.c_str(), 0640);
  panel_.answer = target.string();
  ASSERT_TRUE(call("export_notes_to_file"));
  const std::string text = testing::read_bytes(target);
  EXPECT_LT(text.size(), 10000u);
  EXPECT_EQ(json::parse(text)["notes"].size(), 1u);
  // These three bits are the 0640 set above. The test asks for equality, so a file created with a
  // default mode such as 0644 would fail.
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
  EXPECT_EQ(out_.names(), std::set<std::string>{"old.json"});  // no temporary file left
}

TEST_F(FileCommandsTest, ExportThatCannotWriteLeavesTheTargetAndNoTemporaryFile) {
  add_notes(1);
  // A target that is a folder: the final rename fails after the temporary file was written.
  const auto folder = out_ / "taken.json";
  std::filesystem::create_directory(folder);
  // Something inside the folder, to show later that the failed export did not clear or replace it.
  testing::write_bytes(folder / "inside", "keep");
  panel_.answer = folder.string();
  auto a = call("export_notes_to_file");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find(folder.string()), std::string::npos) << a.error();
  // The temporary file must be gone after the failed rename, though it had been written.
  EXPECT_EQ(out_.names(), std::set<std::string>{"taken.json"});
  EXPECT_EQ(testing::read_bytes(folder / "inside"), "keep");

  // A folder that cannot exist, because its parent is a regular file.
  testing::write_bytes(out_ / "plain", "x");
  // "plain" is a file, so a path below it cannot be opened. The system's own reason has to reach
  // the message.
  panel_.answer = (out_ / "plain" / "notes.json").string();
  a = call("export_notes_to_file");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("Not a directory"), std::string::npos) << a.error();
  EXPECT_EQ(out_.names(), (std::set<std::string>{"plain", "taken.json"}));
}

TEST_F(FileCommandsTest, ExportToFileUrls) {
  add_notes(1);
  // A row either names the file expected in out_ or stands for a refusal.
  struct Case {
    std::string url;
    std::optional<std::string> written;  // file name inside out_, or nullopt for the error
  };
  const std::string base = out_.path().string();
  // Escapes are decoded: %20 is a space and %C3%A9 the two bytes of one accented letter. The host
  // localhost counts as this machine. Another host or another scheme is refused, even though the
  // path behind it exists here.
  const std::vector<Case> cases = {
      {"file://" + base + "/a%20b%C3%A9.json", "a b\xC3\xA9.json"},
      {"file://localhost" + base + "/local.json", "local.json"},
      {"https://example.com" + base + "/web.json", std::nullopt},
      {"file://server" + base + "/remote.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    panel_.answer = c.url;
    const auto a = call("export_notes_to_file");
    if (c.written) {
      ASSERT_TRUE(a) << a.error();
      // The answer is the decoded path, not the URL that the panel gave.
      EXPECT_EQ(*a, (out_ / *c.written).string());
      EXPECT_EQ(json::parse(testing::read_bytes(out_ / *c.written))["version"], 1);
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), "URL is not a valid path");
    }
  }
  // The refused URLs also point into this folder, so if one had been accepted its file would be
  // listed here.
  EXPECT_EQ(out_.names(), (std::set<std::string>{"a b\xC3\xA9.json", "local.json"}));
}

TEST_F(FileCommandsTest, CancelAnswersNullAndTouchesNothing) {
  add_notes(2);
  panel_.answer = std::nullopt;
  // Cancelling is a success with null as its answer, so that it can be told from an error.
  EXPECT_TRUE(call("export_notes_to_file")->is_null());
  EXPECT_TRUE(out_.names().empty());
  for (const char* name :
       {"import_notes_from_file", "import_notes_from_folder", "export_notes_to_markdown_folder"}) {
    EXPECT_TRUE(call(name)->is_null()) << name;
  }
  EXPECT_TRUE(out_.names().empty());
  EXPECT_EQ(note_count(), 2u);
}

TEST_F(FileCommandsTest, AnswersWhenThePanelClosesNotBefore) {
  panel_.deferred = true;
  panel_.answer = (out_ / "later.json").string();
  // call() cannot be used here, since it expects the answer before dispatch returns. This variable
  // has to outlive the panel, because the callback writes to it on close().
  std::optional<Answer> answer;
  ASSERT_TRUE(dispatcher_->dispatch("export_notes_to_file", json::object(),
                                    [&](Answer a) { answer = std::move(a); }));
  EXPECT_FALSE(answer.has_value());
  // Nothing is written while the user is still choosing.
  EXPECT_TRUE(out_.names().empty());
  panel_.close();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::parse(**answer), (out_ / "later.json").string());
}

TEST_F(FileCommandsTest, ImportRejectsUnreadableFilesAndLeavesTheStoreUnchanged) {
  add_notes(1);
  // \xE9 is an accented letter in Latin-1, but in UTF-8 it announces two more bytes, and a
  // quotation mark follows.
  testing::write_bytes(out_ / "latin1.json", "[{\"title\":\"caf\xE9\"}]");
  testing::write_bytes(out_ / "empty.json", "");
  testing::write_bytes(out_ / "shape.json", "{\"version\":1}");
  struct Case {
    std::string location;
    std::string error;  // exact, or a part when partial
    bool partial = false;
  };
  // Reading errors carry the path in front. The file without notes is valid JSON and fails later,
  // in the reader of the document, whose message has no path. A location that is no usable URL
  // fails before there is a path to name.
  const std::vector<Case> cases = {
      {(out_ / "latin1.json").string(),
       (out_ / "latin1.json").string() + ": stream did not contain valid UTF-8"},
      {(out_ / "empty.json").string(),
       (out_ / "empty.json").string() + ": " + exchange::kUnknownKind},
      {(out_ / "shape.json").string(), "data did not match any variant of untagged enum InPayload"},
      {(out_ / "missing.json").string(),
       (out_ / "missing.json").string() + ": No such file or directory"},
      {"http://localhost/x.json", "URL is not a valid path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    panel_.answer = c.location;
    const auto a = call("import_notes_from_file");
    ASSERT_FALSE(a);
    if (c.partial) {
      EXPECT_NE(a.error().find(c.error), std::string::npos) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.error);
    }
    // Checked for each row, as all of them share one store.
    EXPECT_EQ(note_count(), 1u);
  }
}

// A folder of Markdown files: sub-folders give tags, what is not a note is skipped and named
// relative to the folder chosen.
TEST_F(FileCommandsTest, ImportFromFolderAnswersTheSummary) {
  add_notes(1);
  std::filesystem::create_directories(out_ / "work" / "clients");
  // This note gets its tags from two places: billing from the front matter, and work and clients
  // from the folders above it. It has no heading, so its title is the file name.
  testing::write_bytes(out_ / "work" / "clients" / "acme.md",
                       "---\ntags: [billing]\npinned: true\n---\nInvoice due.\n");
  // The title comes from the heading, not from the file name, and a file directly in the chosen
  // folder gets no tags.
  testing::write_bytes(out_ / "plain.txt", "# Shopping\nmilk\n");
  testing::write_bytes(out_ / "work" / "photo.png", "\x89PNG");
  panel_.answer = out_.path().string();
  const auto a = call("import_notes_from_folder");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(panel_.kind, "folder");
  // Two notes added and three tags, all of them from acme.md.
  EXPECT_EQ(*a, json::parse(R"({"format": "Markdown folder", "added": 2, "updated": 0, "tags": 3,
      "attachments": 0,
      "skipped": [{"path": "work/photo.png", "reason": "not a Markdown or text file"}]})"));
  ASSERT_EQ(note_count(), 3u);
  std::map<std::string, std::vector<std::string>> tags;
  const auto notes = state_->db->list();
  ASSERT_TRUE(notes);
  for (const auto& n : *notes) tags[n.title] = n.tags;
  // The tags from both sources are merged into one sorted list.
  EXPECT_EQ(tags["acme"], (std::vector<std::string>{"billing", "clients", "work"}));
  EXPECT_EQ(tags["Shopping"], std::vector<std::string>{});
}

TEST_F(FileCommandsTest, MarkdownFolderExportAnswersItsCountsAndRefusesAForeignFolder) {
  add_notes(3);
  const auto folder = out_ / "notes";
  panel_.answer = folder.string();
  auto a = call("export_notes_to_markdown_folder");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(panel_.kind, "folder");
  EXPECT_EQ(*a, (json{{"folder", folder.string()},
                      {"written", 3},
                      {"renamed", 0},
                      {"unchanged", 0},
                      {"removed", 0}}));
  // One file per note, named after its title, and one more that belongs to the export itself.
  EXPECT_EQ(testing::TempDir::names_in(folder),
            (std::set<std::string>{".plim-export.json", "title 0.md", "title 1.md", "title 2.md"}));
  a = call("export_notes_to_markdown_folder");  // again: brought up to date, nothing to write
  ASSERT_TRUE(a) << a.error();
  // The folder is no longer empty, yet it is accepted because it holds an earlier export. As no
  // note has changed, all 3 files are left alone.
  EXPECT_EQ((*a)["unchanged"], 3);
  EXPECT_EQ((*a)["written"], 0);

  // Read back into an empty store through the folder import.
  open_store(dir_ / "empty.db");
  panel_.answer = folder.string();
  a = call("import_notes_from_folder");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["added"], 3);
  // The export's own file is neither imported as a note nor listed as skipped.
  EXPECT_EQ((*a)["skipped"], json::array());

  std::filesystem::create_directory(out_ / "mine");
  // Not an export, so the command must refuse the folder and leave this file as the only one in
  // it.
  testing::write_bytes(out_ / "mine" / "diary.md", "keep");
  panel_.answer = (out_ / "mine").string();
  a = call("export_notes_to_markdown_folder");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), (out_ / "mine").string() +
                           " is not empty and holds no Markdown export: choose an empty folder "
                           "or one exported to before");
  EXPECT_EQ(testing::TempDir::names_in(out_ / "mine"), std::set<std::string>{"diary.md"});
  EXPECT_EQ(testing::read_bytes(out_ / "mine" / "diary.md"), "keep");
}

TEST_F(FileCommandsTest, ExportShowsNoPanelWhenTheStoreCannotMakeTheDocument) {
  {
    // A second connection removes the notes table behind the store's back, which makes the next
    // read fail. It is closed before the command runs.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "plim.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE notes", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  const auto a = call("export_notes_to_file");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("notes"), std::string::npos) << a.error();
  // The document is made before the panel opens, so the user is not asked for a place to save
  // something that cannot be made.
  EXPECT_EQ(panel_.shown, 0);
}

TEST(SuggestedExportName, IsTheUtcDate) {
  struct Case {
    // The row with - 1ns compiles only where system_clock counts in nanoseconds, since a coarser
    // clock takes no finer value without a cast.
    system_clock::time_point at;
    const char* name;
  };
  // Times before 1970 give the first day of 1970, even one nanosecond before it. The other rows
  // sit on the edges of the calendar: the last second of a leap day, and the 1st of March in 2100,
  // which is not a leap year. In the New Year row, 23:30 plus 5 hours is 04:30 on the next day.
  const Case cases[] = {
      {kMarch1, "notes-export-2025-03-01.json"},
      {system_clock::time_point{}, "notes-export-1970-01-01.json"},
      // 23:30 on the 31st of December at UTC-05:00 is already the next year in UTC.
      {sys_days{2025y / December / 31} + 23h + 30min + 5h, "notes-export-2026-01-01.json"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "notes-export-2024-02-29.json"},
      {sys_days{2100y / March / 1}, "notes-export-2100-03-01.json"},
      {sys_days{1969y / December / 31} + 12h, "notes-export-1970-01-01.json"},
      {system_clock::time_point{} - 1ns, "notes-export-1970-01-01.json"},
      {sys_days{2262y / April / 11}, "notes-export-2262-04-11.json"},  // near the clock's end
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_export_name(c.at), c.name);
}

TEST(LocationToPath, PathsAndFileUrls) {
  struct Case {
    const char* location;
    const char* path;  // nullptr: "URL is not a valid path"
  };
  // Text without a scheme is used as it stands, relative or with spaces. Scheme and host ignore
  // case, and a query or fragment is cut off. In "100%.json" no two hex digits follow the percent
  // sign, so it stays. Refused are another host, a file URL without an absolute path, and %00,
  // since a path cannot contain a zero byte.
  const Case cases[] = {
      {"/tmp/a b.json", "/tmp/a b.json"},
      {"relative/x.json", "relative/x.json"},
      {"file:///tmp/a%20b.json", "/tmp/a b.json"},
      {"FILE://LocalHost/tmp/x.json", "/tmp/x.json"},
      {"file:/tmp/x.json", "/tmp/x.json"},
      {"file:///tmp/x.json?q=1#frag", "/tmp/x.json"},
      {"file:///tmp/100%.json", "/tmp/100%.json"},
      {"file:///tmp/%e2%82%ac", "/tmp/\xE2\x82\xAC"},
      {"file://host/tmp/x.json", nullptr},
      {"file://", nullptr},
      {"file:relative.json", nullptr},
      {"file:///tmp/a%00b", nullptr},
      {"https://example.com/x.json", nullptr},
      {"mailto:someone@example.com", nullptr},
  };
  for (const auto& c : cases) {
    const auto p = location_to_path(c.location);
    // A null path in the row means that the location must be refused.
    if (c.path) {
      ASSERT_TRUE(p) << c.location;
      EXPECT_EQ(p->string(), c.path) << c.location;
    } else {
      ASSERT_FALSE(p) << c.location;
      EXPECT_EQ(p.error(), "URL is not a valid path");
    }
  }
}

}  // namespace
}  // namespace plim::host
