// What the Markdown export makes of a folder it finds: the files its record names (and whether
// they still hold what it wrote), entries that are not its own, another store's export, and what
// a killed or failed export left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/front_matter.hpp"
#include "exchange/markdown_export.hpp"
#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using MarkdownExportRecord = ExchangeTest;

// Expected content standing for an entry that is no regular file.
constexpr char kFolder[] = "<a folder>";
constexpr char kLink[] = "<a symbolic link>";

// One case's store, its export folder and a folder beside it that no export may reach.
struct Scene {
  // Moved in from the opened store, so the scene owns it. The cases below edit this same store
  // between the two exports.
  store::Db db;
  fs::path folder;
  fs::path outside;

  // Reads the store at the moment of the call, so after arrange has edited a note this gives the
  // new text. The first value() unwraps the read, the second the note, which must still exist.
  std::string text_of(const std::string& id) { return note_file_text(db.get(id).value().value()); }
  // The ASSERT leaves only this function. A caller carries on after a failure here, which is why
  // the test asks HasFatalFailure() once arrange is done.
  void export_ok() {
    auto r = export_markdown_folder(db, folder);
    ASSERT_TRUE(r) << r.error().message;
  }
  json record() const { return json::parse(testing::read_bytes(folder / kExportRecordName)); }
  // Replaces the whole record. A case can thus drop the store id and hashes that the export wrote,
  // or name files it never wrote.
  void set_record(const json& doc) const {
    testing::write_bytes(folder / kExportRecordName, doc.dump());
  }
  void append(const std::string& name, const std::string& line) const {
    testing::write_bytes(folder / name, testing::read_bytes(folder / name) + line);
  }
};

// Every entry below dir (paths relative to it): its content, kFolder or kLink.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link shows up as one entry
  // and nothing behind it is listed.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    // Has to come first: is_directory() and reading the bytes both follow a link, so a link would
    // otherwise pass for the folder or file it points to.
    if (e.is_symlink()) {
      out[rel] = kLink;
    } else if (e.is_directory()) {
      out[rel] = kFolder;
    } else {
      out[rel] = testing::read_bytes(e.path());
    }
  }
  return out;
}

// Listed in the order the cases use: {1, 0, 1, 0} is one file written, none renamed, one
// unchanged, none removed.
struct Counts {
  std::int64_t written, renamed, unchanged, removed;
  friend bool operator==(const Counts&, const Counts&) = default;
};

struct Case {
  const char* what;
  // Run after a first export of notes "a" (title "A") and "b" ("B"): the folder (and store) as
  // the export under test finds it.
  std::function<void(Scene&)> arrange;
  // The export's refusal, after the folder's path; "" when it succeeds. A refusal must leave the
  // folder as it was.
  std::string error;
  // On success: every entry of the folder afterwards, the record aside (a path below an entry
  // for what a folder holds), the counts and the files left as the user changed them.
  std::function<std::map<std::string, std::string>(Scene&)> entries;
  // Left at zero by the cases that expect a refusal, where the loop goes on to the next case
  // before comparing counts.
  Counts counts{};
  std::vector<std::string> kept;
};

// Notes "F 0000" ... of the interrupted export's case: more than one batch of writes.
constexpr int kFillers = 2100;
// Four padded digits keep the names in the order of the numbers: filler(7) is "F 0007". The buffer
// has room for that and more, as kFillers stays below 10000.
std::string filler(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "F %04d", k);
  return name;
}

// Each case gets a store and folder of its own and goes through the same steps: a first export,
// arrange, the export under test, then on success one more export that must change nothing.
TEST_F(MarkdownExportRecord, ChangesOnlyFilesItWroteThatStillHoldWhatItWrote) {
  // What the folder holds when both notes sit in their own files and nothing was added or left
  // over.
  const auto ab = [](Scene& s) {
    return std::map<std::string, std::string>{{"A.md", s.text_of("a")}, {"B.md", s.text_of("b")}};
  };
  const Case cases[] = {
      {"names outside the folder",
       [](Scene& s) {
         // Both files are recorded under a note id the store does not have, which would make them
         // leftovers to delete. One is reached through "../", the other by an absolute path,
         // before which the / operator of fs::path drops the folder altogether. The snapshot of
         // outside shows whether either was touched.
         testing::write_bytes(s.outside / "x.md", "not the export's");
         testing::write_bytes(s.outside / "y.md", "nor this");
         s.set_record({{"format", 1},
                       {"files",
                        {{"A.md", "a"},
                         {"B.md", "b"},
                         {"../" + s.outside.filename().string() + "/x.md", "gone"},
                         {(s.outside / "y.md").string(), "gone"}}}});
       },
       "",
       ab,
       {0, 0, 2, 0},
       {}},
      {"the record naming itself and the folder's own entries",
       [](Scene& s) {
         json doc = s.record();
         // The note does not exist and the hash is that of "x", so these entries match nothing in
         // the folder. Names such as "." and "" lead back to the folder itself and must not be
         // taken for files to remove.
         const json entry = {{"note", "gone"}, {"hashes", {content_hash("x")}}};
         for (const char* name : {kExportRecordName, ".", "..", "", "/"})
           doc["files"][name] = entry;
         s.set_record(doc);
       },
       "",
       ab,
       {0, 0, 2, 0},
       {}},
      {"a folder at a name the export wrote",
       [](Scene& s) {
         // The edit means B has new text to write just when its name is taken by a folder. The
         // text goes to "B (2).md", and "B.md" is reported as kept.
         ASSERT_TRUE(s.db.update("b", "B", "beta, edited", false).value());
         fs::remove(s.folder / "B.md");
         fs::create_directory(s.folder / "B.md");
         // Shows that the folder is neither emptied nor replaced to get the name back.
         testing::write_bytes(s.folder / "B.md" / "inside.txt", "inside");
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{{"A.md", s.text_of("a")},
                                                   {"B.md", kFolder},
                                                   {"B.md/inside.txt", "inside"},
                                                   {"B (2).md", s.text_of("b")}};
       },
       {1, 0, 1, 0},
       {"B.md"}},
      {"a symbolic link at a name the export wrote",
       [](Scene& s) {
         // Writing through the link would change this file, and the comparison of the outside
         // folder would show it.
         testing::write_bytes(s.outside / "target.md", "the link's target");
         fs::remove(s.folder / "A.md");
         fs::create_symlink(s.outside / "target.md", s.folder / "A.md");
       },
       "",
       [](Scene& s) {
         // The link stays as it is, and the note, though not edited, is written again under the
         // next free name.
         return std::map<std::string, std::string>{
             {"A.md", kLink}, {"A (2).md", s.text_of("a")}, {"B.md", s.text_of("b")}};
       },
       {1, 0, 1, 0},
       {"A.md"}},
      {"a user's file the record names",
       [](Scene& s) {
         // The record has no hash for this file and names a note that does not exist. It has to
         // survive, and it is not listed among the kept files either.
         testing::write_bytes(s.folder / "thesis.docx", "my thesis");
         s.set_record(
             {{"format", 1}, {"files", {{"A.md", "a"}, {"B.md", "b"}, {"thesis.docx", "gone"}}}});
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{
             {"A.md", s.text_of("a")}, {"B.md", s.text_of("b")}, {"thesis.docx", "my thesis"}};
       },
       {0, 0, 2, 0},
       {}},
      {"a line the user added to an exported file",
       [](Scene& s) { s.append("A.md", "\nmy own line\n"); },
       "",
       [](Scene& s) {
         // The note itself did not change, but the file no longer holds what was written. The
         // user's version keeps the name and the note's text goes beside it.
         return std::map<std::string, std::string>{{"A.md", s.text_of("a") + "\nmy own line\n"},
                                                   {"A (2).md", s.text_of("a")},
                                                   {"B.md", s.text_of("b")}};
       },
       {1, 0, 1, 0},
       {"A.md"}},
      {"a changed file of a note deleted since",
       [](Scene& s) {
         // The file is changed before its note goes, so the export has a reason to remove it and a
         // reason to leave it. Leaving wins: removed stays 0 and "B.md" is listed as kept.
         testing::write_bytes(s.folder / "B.md", "my own B");
         ASSERT_TRUE(s.db.delete_note("b").value());
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{{"A.md", s.text_of("a")}, {"B.md", "my own B"}};
       },
       {0, 0, 1, 0},
       {"B.md"}},
      {"a record from before hashes, one file changed since",
       [](Scene& s) {
         s.append("B.md", "more");
         // Format 1 has no hashes to compare with. A.md still equals its note's text and counts as
         // unchanged; B.md differs and is handled as a file the user changed.
         s.set_record({{"format", 1}, {"files", {{"A.md", "a"}, {"B.md", "b"}}}});
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{{"A.md", s.text_of("a")},
                                                   {"B.md", s.text_of("b") + "more"},
                                                   {"B (2).md", s.text_of("b")}};
       },
       {1, 0, 1, 0},
       {"B.md"}},
      {"another store's export (two machines, one synced folder)",
       [](Scene& s) {
         // The other store lies beside the folder, not in it, so that the folder holds nothing but
         // that store's export.
         auto other =
             store::Db::open(s.folder.parent_path() / (s.folder.filename().string() + "-other.db"));
         ASSERT_TRUE(other);
         // The same title as this store's note "a", so both stores would write a file named
         // "A.md".
         ASSERT_TRUE(other->import_notes({in_note("o", "A", "theirs")}));
         fs::remove_all(s.folder);
         ASSERT_TRUE(export_markdown_folder(*other, s.folder));
       },
       " holds the Markdown export of another notes store: choose an empty folder or one "
       "exported to from this store",
       {},
       {},
       {}},
      {"a record naming another store",
       [](Scene& s) {
         json doc = s.record();
         // Only the id differs here; the files and hashes are still this store's own. The id alone
         // is enough for a refusal.
         doc["store"] = "0123456789abcdef0123456789abcdef";
         s.set_record(doc);
       },
       " holds the Markdown export of another notes store: choose an empty folder or one "
       "exported to from this store",
       {},
       {},
       {}},
      {"temporary files a killed export left",
       [](Scene& s) {
         // The form is a dot, the name of the file being written, ".tmp-" and three numbers. The
         // record's own name starts with a dot, hence the two dots in the third. All three must be
         // gone afterwards, yet they do not count as removed.
         for (const char* name : {".A.md.tmp-4242-0-123456", ".Gone.md.tmp-4242-1-7",
                                  "..plim-export.json.tmp-4242-2-99"}) {
           testing::write_bytes(s.folder / name, "partial");
         }
         // Alike, yet not the export's own.
         testing::write_bytes(s.folder / ".A.md.tmp-1-2", "another writer's");
         testing::write_bytes(s.folder / "A.md.tmp-1-2-3", "not hidden");
         testing::write_bytes(s.folder / ".thesis.docx.tmp-1-2-3", "no note's name");
         // The name fits the pattern, but it is a folder, so it stays.
         fs::create_directory(s.folder / ".B.md.tmp-1-2-3");
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{{"A.md", s.text_of("a")},
                                                   {"B.md", s.text_of("b")},
                                                   {".A.md.tmp-1-2", "another writer's"},
                                                   {"A.md.tmp-1-2-3", "not hidden"},
                                                   {".thesis.docx.tmp-1-2-3", "no note's name"},
                                                   {".B.md.tmp-1-2-3", kFolder}};
       },
       {0, 0, 2, 0},
       {}},
      {"a sync engine's folder and a first export killed",
       [](Scene& s) {
         // With the record gone too, the export has to accept the folder as one for a first
         // export, in spite of the entries that a sync engine or the system put there.
         fs::remove_all(s.folder);
         fs::create_directory(s.folder);
         fs::create_directory(s.folder / ".stfolder");
         testing::write_bytes(s.folder / ".stignore", "(?d).DS_Store\n");
         testing::write_bytes(s.folder / ".DS_Store", "ds");
         testing::write_bytes(s.folder / "desktop.ini", "[.ShellClassInfo]");
         testing::write_bytes(s.folder / "Thumbs.db", "t");
         // A record cut off while being written. It has to be cleared away and not read as a
         // record, and both notes are then written as new.
         testing::write_bytes(s.folder / "..plim-export.json.tmp-77-0-1", "{\"fo");
       },
       "",
       [](Scene& s) {
         return std::map<std::string, std::string>{
             {"A.md", s.text_of("a")}, {"B.md", s.text_of("b")},
             {".stfolder", kFolder},   {".stignore", "(?d).DS_Store\n"},
             {".DS_Store", "ds"},      {"desktop.ini", "[.ShellClassInfo]"},
             {"Thumbs.db", "t"}};
       },
       {2, 0, 0, 0},
       {}},
      {"an export that failed midway, finished by the next",
       [](Scene& s) {
         std::vector<store::InNote> more;
         for (int k = 0; k < kFillers; ++k) {
           more.push_back(in_note("f" + std::to_string(k), filler(k), "f", {}, false, 10 + k));
         }
         ASSERT_TRUE(s.db.import_notes(std::move(more)));
         s.export_ok();
         // Every note changes, one is renamed, one deleted (all at once: a restore of a store
         // holding the new notes): more files to write than one batch.
         {
           // The inner block closes this store before the restore below reads its file.
           auto edited = store::Db::open(s.folder.string() + "-edited.db");
           ASSERT_TRUE(edited);
           // "b" is left out, so after the restore it counts as deleted and B.md becomes a file to
           // remove.
           std::vector<store::InNote> notes{in_note("a", "A", "alpha, edited", {}, false, 1)};
           for (int k = 0; k < kFillers; ++k) {
             const std::string title = k == 2080 ? "F 2080 renamed" : filler(k);
             notes.push_back(
                 in_note("f" + std::to_string(k), title, "f, edited", {}, false, 10 + k));
           }
           ASSERT_TRUE(edited->import_notes(std::move(notes)));
         }
         ASSERT_TRUE(s.db.restore_from(s.folder.string() + "-edited.db"));
         // Once the first notes hold their new text, a folder takes a name still to be written.
         const std::string first_new = s.text_of("f0");
         // Makes the callback act once. Until then it reads the first filler's file on each
         // progress call.
         bool blocked = false;
         auto failed = export_markdown_folder(s.db, s.folder, [&](std::int64_t, std::int64_t) {
           if (!blocked && testing::read_bytes(s.folder / "F 0000.md") == first_new) {
             fs::remove(s.folder / "F 2050.md");
             // A folder in the place of F 2050.md makes the write of that note fail after earlier
             // files were already brought up to date.
             fs::create_directory(s.folder / "F 2050.md");
             blocked = true;
           }
         });
         ASSERT_TRUE(blocked);
         ASSERT_FALSE(failed);
         // The state the failure leaves: the deleted note's file is still there, the renamed
         // note's new file exists, and the last filler still has its old text.
         ASSERT_TRUE(fs::exists(s.folder / "B.md"));
         ASSERT_TRUE(fs::exists(s.folder / "F 2080 renamed.md"));
         ASSERT_NE(testing::read_bytes(s.folder / "F 2099.md"), s.text_of("f2099"));
       },
       "",
       [](Scene& s) {
         std::map<std::string, std::string> out{{"A.md", s.text_of("a")},
                                                {"F 2050.md", kFolder},
                                                {"F 2050 (2).md", s.text_of("f2050")},
                                                {"F 2080 renamed.md", s.text_of("f2080")}};
         // The two fillers passed over have entries of their own above: 2050 lost its name to the
         // folder, 2080 has a new title. With "a" there are 2101 notes, which is the 2000
         // unchanged plus the 101 written in the counts below; the one removed is B.md.
         for (int k = 0; k < kFillers; ++k) {
           if (k != 2050 && k != 2080) out[filler(k) + ".md"] = s.text_of("f" + std::to_string(k));
         }
         return out;
       },
       {101, 0, 2000, 1},
       {"F 2050.md"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "case" + std::to_string(n++);
    auto opened = store::Db::open(temp() / (tag + ".db"));
    ASSERT_TRUE(opened);
    // The folder is not created here: the first export does that. The outside folder is its
    // sibling, which is what the "../" name in the first case relies on.
    Scene s{std::move(*opened), temp() / tag, temp() / (tag + "-outside")};
    fs::create_directory(s.outside);
    ASSERT_TRUE(s.db.import_notes(
        {in_note("a", "A", "alpha", {}, false, 1), in_note("b", "B", "beta", {}, false, 2)}));
    s.export_ok();
    c.arrange(s);
    // An ASSERT inside arrange returns from the lambda only, so without this the test would go on
    // with a half-prepared folder.
    if (HasFatalFailure()) return;
    // Taken after arrange, so that a refusal is measured against the folder as the export found
    // it.
    const auto before = snapshot(s.folder);
    const auto outside = snapshot(s.outside);

    auto r = export_markdown_folder(s.db, s.folder);
    EXPECT_EQ(snapshot(s.outside), outside);
    if (!c.error.empty()) {
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_EQ(r.error().message, s.folder.string() + c.error);
      }
      EXPECT_EQ(snapshot(s.folder), before);
      continue;
    }
    // Notes the failure and goes on, so one broken case does not hide the results of those after
    // it.
    if (!r) {
      ADD_FAILURE() << r.error().message;
      continue;
    }
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ((Counts{r->written, r->renamed, r->unchanged, r->removed}), c.counts);
    EXPECT_EQ(r->kept, c.kept);
    auto want = c.entries(s);
    auto now = snapshot(s.folder);
    // erase() returns how many entries it took out, so this also checks that a record was written.
    EXPECT_TRUE(now.erase(kExportRecordName));
    EXPECT_EQ(now, want);
    // The record names exactly the notes' files, this store's, each with the hash of its text.
    const json doc = s.record();
    EXPECT_EQ(doc["store"], s.db.store_id().value());
    std::size_t live = s.db.list().value().size();
    // Together with the loop below this rules out leftover entries: a kept file or a deleted note
    // must no longer be named.
    EXPECT_EQ(doc["files"].size(), live);
    for (const auto& [name, file] : doc["files"].items()) {
      // Exactly one hash per file, that of the bytes now on disk; hashes of earlier texts must be
      // gone.
      EXPECT_EQ(file["hashes"], json::array({content_hash(testing::read_bytes(s.folder / name))}))
          << name;
    }

    // Once done, another export finds everything in place.
    auto again = export_markdown_folder(s.db, s.folder);
    if (!again) {
      ADD_FAILURE() << again.error().message;
      continue;
    }
    EXPECT_EQ((Counts{again->written, again->renamed, again->unchanged, again->removed}),
              (Counts{0, 0, static_cast<std::int64_t>(live), 0}));
    // Files left to the user are reported once. The record no longer names them, so this run has
    // nothing to say about them.
    EXPECT_EQ(again->kept, std::vector<std::string>{});
    now = snapshot(s.folder);
    now.erase(kExportRecordName);
    EXPECT_EQ(now, want);
  }
}

}  // namespace
}  // namespace plim::exchange::test
