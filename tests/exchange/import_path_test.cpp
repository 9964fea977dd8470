// import_path telling inputs apart by what they hold, not by their names.
#include "exchange/import_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exchange_fixture.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;

using ImportPath = ExchangeTest;

// Gives import_path files and a folder whose names mislead, and checks that the format it reports
// follows from the content. Inputs of a known kind must import under the right format name, and
// content of no known kind must give an error that leaves the store as it was.
TEST_F(ImportPath, KnowsEachKindByItsShape) {
  const struct {
    const char* name;  // a misleading one
    const char* text;
    const char* format;
  } files[] = {
      {"keep.json", R"({"notes": [{"title": "own"}]})", "Plim JSON"},
      {"notes.txt", R"([{"title": "own array"}])", "Plim JSON"},
      {"backup.json", R"({"trashedNotes": [], "activeNotes": [{"content": "sn"}]})", "Simplenote"},
      {"notes.json", R"({"version": "004", "items": []})", "Standard Notes"},
      {"export", R"({"title": "k", "textContent": "", "isTrashed": false})", "Google Keep"},
  };
  // The files share one store, so their notes add up there; just the reported format is compared.
  for (const auto& f : files) {
    const fs::path file = temp() / f.name;
    testing::write_bytes(file, f.text);
    auto done = import_path(db(), file);
    ASSERT_TRUE(done) << f.name << ": " << done.error().message;
    EXPECT_EQ(done->format, f.format) << f.name;
  }
}

TEST_F(ImportPath, FolderWithJsonThatIsNoKeepNoteIsAMarkdownFolder) {
  // Named as a Takeout names its notes folder, to show that the name does not decide.
  const fs::path folder = temp() / "Keep";
  fs::create_directory(folder);
  testing::write_bytes(folder / "a.md", "# A\n");
  // A textContent member alone does not make a Keep note. The file named "export" in the test
  // above also has isTrashed, and that one is recognized.
  testing::write_bytes(folder / "settings.json", R"({"textContent": "not from Keep"})");
  auto done = import_path(db(), folder);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->format, "Markdown folder");
  EXPECT_EQ(done->added, 1);
}

TEST_F(ImportPath, InputOfNoKnownKindIsAnErrorAndChangesNothing) {
  // With a note already there, the final count of 1 shows that nothing was added and nothing lost.
  add({in_note("n1", "Mine", "kept")});
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"picture.png", "\x89PNG\r\n\x1a\n\x00\x00"},
      {"letter.txt", "Dear reader,\n"},
      {"empty.json", ""},
  };
  for (const auto& f : files) {
    const fs::path file = temp() / f.name;
    testing::write_bytes(file, f.bytes);
    auto done = import_path(db(), file);
    ASSERT_FALSE(done) << f.name;
    // The message starts with the path, so the user can tell which input was refused.
    EXPECT_EQ(done.error().message, file.string() + ": " + kUnknownKind);
  }
  EXPECT_EQ(db().list()->size(), 1u);
}

}  // namespace
}  // namespace plim::exchange::test
