// The Markdown folder export: which folders it takes, and bringing an earlier export up to date.
#include "exchange/markdown_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;
using MarkdownExport = ExchangeTest;

// The word struct is needed in the return type because the function stat hides the type of the
// same name. On failure the caller gets a zeroed struct and the test carries on as failed.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// A refusal is checked in three ways: by its message, by the bytes of each file put there, and by
// the full list of names.
TEST_F(MarkdownExport, RefusesAForeignFolderAndTouchesNothing) {
  add({in_note("n1", "Note", "text")});
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;  // after the folder's path
  } cases[] = {
      {"a user's files",
       {{"notes.md", "mine"}},
       " is not empty and holds no Markdown export: choose an empty folder or one exported to "
       "before"},
      {"only a hidden file",
       {{".hidden", ""}},
       " is not empty and holds no Markdown export: "
       "choose an empty folder or one exported to "
       "before"},
      {"a record that is not ours",
       {{kExportRecordName, "{\"files\": []}"}, {"a.md", "x"}},
       "/.plim-export.json is not a Markdown export record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so the folder is emptied of the previous case's files first.
    fs::remove_all(folder());
    fs::create_directory(folder());
    for (const auto& [name, text] : c.files) testing::write_bytes(folder() / name, text);
    auto r = export_markdown_folder(db(), folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, folder().string() + c.error);
    std::set<std::string> names;
    for (const auto& [name, text] : c.files) {
      names.insert(name);
      EXPECT_EQ(testing::read_bytes(folder() / name), text);
    }
    // Comparing the whole set also catches a record or temporary file that the refused export left
    // behind.
    EXPECT_EQ(testing::TempDir::names_in(folder()), names);
  }
  testing::write_bytes(temp() / "plain", "x");
  // A regular file given as the folder is refused with the system's own error text.
  auto onto_file = export_markdown_folder(db(), temp() / "plain");
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error().message, (temp() / "plain").string() + ": Not a directory");
}

// Each note stands for one kind of change between two exports: none, a new title, a new text,
// deletion, the Trash, and two notes that trade titles.
TEST_F(MarkdownExport, BringsAnEarlierExportUpToDate) {
  add({
      in_note("keep", "Keep", "same", {}, false, 1),
      in_note("rename", "Old name", "moves", {}, false, 2),
      in_note("edit", "Edit", "before", {}, false, 3),
      in_note("delete", "Delete", "goes", {}, false, 4),
      in_note("trash", "Trash", "goes too", {}, false, 5),
      in_note("x", "Swap A", "was A", {}, false, 6),
      in_note("y", "Swap B", "was B", {}, false, 7),
  });
  auto first = export_markdown_folder(db(), folder());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->written, 7);
  testing::write_bytes(folder() / "mine.txt", "a user's file");
  // Takes the very name the renamed note will want, so that note has to go to "New name (2).md".
  testing::write_bytes(folder() / "New name.md", "a user's note, not ours");
  // A file replaced by a new one would get another inode, so this tells a file left alone from one
  // rewritten with the same bytes.
  const auto kept_inode = stat_of(folder() / "Keep.md").st_ino;

  ASSERT_TRUE(db().update("rename", "New name", "moves", false).value());
  ASSERT_TRUE(db().update("edit", "Edit", "after", false).value());
  ASSERT_TRUE(db().delete_note("delete").value());
  ASSERT_TRUE(db().trash_note("trash", 10).value());
  // Each of these two notes now wants the name the other's file still holds. Both must end up
  // under the plain names, without a " (2)" and without one text overwriting the other.
  ASSERT_TRUE(db().update("x", "Swap B", "was A", false).value());
  ASSERT_TRUE(db().update("y", "Swap A", "was B", false).value());
  add({in_note("new", "Fresh", "new note", {}, false, 8)});

  auto second = export_markdown_folder(db(), folder());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(
      testing::TempDir::names_in(folder()),
      (std::set<std::string>{kExportRecordName, "Keep.md", "New name (2).md", "Edit.md",
                             "Swap A.md", "Swap B.md", "Fresh.md", "mine.txt", "New name.md"}));
  EXPECT_EQ(testing::read_bytes(folder() / "mine.txt"), "a user's file");
  EXPECT_EQ(testing::read_bytes(folder() / "New name.md"), "a user's note, not ours");
  EXPECT_EQ(stat_of(folder() / "Keep.md").st_ino, kept_inode);  // not rewritten
  EXPECT_TRUE(testing::read_bytes(folder() / "New name (2).md").ends_with("---\nmoves"));
  EXPECT_TRUE(testing::read_bytes(folder() / "Edit.md").ends_with("---\nafter"));
  EXPECT_TRUE(testing::read_bytes(folder() / "Swap B.md").ends_with("---\nwas A"));
  EXPECT_TRUE(testing::read_bytes(folder() / "Swap A.md").ends_with("---\nwas B"));
  // A renamed note counts here and among the written ones too, while the two swapped notes count
  // as written only.
  EXPECT_EQ(second->renamed, 1);
  // The files of the deleted and the trashed note. "Old name.md" is gone as well, but belongs to
  // the rename.
  EXPECT_EQ(second->removed, 2);
  EXPECT_EQ(second->unchanged, 1);
  EXPECT_EQ(second->written, 5);  // the renamed, the edited, both swapped and the new note

  // Once up to date, another export changes nothing.
  auto third = export_markdown_folder(db(), folder());
  ASSERT_TRUE(third);
  // The one unchanged and the five written before: six live notes.
  EXPECT_EQ(third->unchanged, 6);
  EXPECT_EQ(third->written + third->renamed + third->removed, 0);
}

TEST_F(MarkdownExport, CreatesAMissingFolderAndRecordsItsFiles) {
  // The titles differ only in case and would be one file on a file system that ignores case, so
  // the second is given " (2)".
  add({in_note("n1", "One", "1"), in_note("n2", "one", "2")});
  auto r = export_markdown_folder(db(), folder());
  ASSERT_TRUE(r) << r.error().message;
  const auto hash_of = [&](const char* name) {
    return content_hash(testing::read_bytes(folder() / name));
  };
  // Compares the record byte for byte: sorted keys, an indent of one space and a closing newline.
  // A change to the layout or the format number shows up here.
  EXPECT_EQ(
      testing::read_bytes(folder() / kExportRecordName),
      "{\n \"files\": {\n  \"One.md\": {\n   \"hashes\": [\n    \"" + hash_of("One.md") +
          "\"\n   ],\n   \"note\": \"n1\"\n  },\n  \"one (2).md\": {\n   \"hashes\": [\n    \"" +
          hash_of("one (2).md") + "\"\n   ],\n   \"note\": \"n2\"\n  }\n },\n \"format\": 2,\n" +
          " \"store\": \"" + db().store_id().value() + "\"\n}\n");
}

}  // namespace
}  // namespace plim::exchange::test
