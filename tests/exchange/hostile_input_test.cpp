// Inputs made to hurt an importer: each is refused with its reason, or read with what is left out
// named, and never read without bound nor waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "exchange/import_limits.hpp"
#include "exchange/import_path.hpp"
#include "exchange_fixture.hpp"
#include "store/import_payload.hpp"
#include "store/note_limits.hpp"
#include "zip_writer.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;

// Runs inputs that could cost an importer endless reading, waiting or memory through import_path,
// each into an empty store of its own. A case holds a function that makes its input in a fresh
// folder, and either the exact refusal or the count of notes added and files skipped. One shared
// check makes the input, imports it and compares the outcome, first for the table and then for a
// few lone JSON values. Sizes are derived from the importer's own limits, so the cases follow when
// a limit changes.
constexpr char kKeepNote[] =
    R"({"title":"Milk","textContent":"buy","isPinned":false,"userEditedTimestampUsec":1})";

// A file of size bytes starting with head, the rest a hole (no disk space, nothing to write).
void sparse_file(const fs::path& file, std::string_view head, std::uintmax_t size) {
  // The file has to exist before resize_file can grow it; the grown part reads as zero bytes.
  testing::write_bytes(file, head);
  fs::resize_file(file, size);
}

fs::path folder_of(const fs::path& dir, const std::map<std::string, std::string>& files) {
  const fs::path root = dir / "folder";
  for (const auto& [name, bytes] : files) {
    // Names may hold folders, as "sub/c.md" does, so the parents are made first. With no files the
    // loop makes nothing, not even the root.
    fs::create_directories((root / name).parent_path());
    testing::write_bytes(root / name, bytes);
  }
  return root;
}

// "{" and "}" around n copies of item joined by commas, inside a member named list.
std::string object_of_list(const char* list, const std::string& item, std::size_t n) {
  std::string text = std::string("{\"") + list + "\":[";
  // Room for each item with a comma, and two bytes for the closing "]}", so a list of very many
  // items is built without repeated copying.
  text.reserve(text.size() + n * (item.size() + 1) + 2);
  for (std::size_t i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + item;
  return text + "]}";
}

using HostileInput = ExchangeTest;

TEST_F(HostileInput, IsRefusedWithItsReasonOrReadWithWhatIsLeftOutNamed) {
  const std::uintmax_t mib = 1 << 20;
  struct Case {
    const char* what;
    // A function rather than a path, so that large inputs are built when their case runs and not
    // while the table is set up.
    std::function<fs::path(const fs::path& dir)> make;  // the input, made in dir
    std::string error;  // the refusal, "@" standing for the input's path; empty: imported
    std::int64_t added = 0;
    std::map<std::string, std::string> skipped = {};  // path below the input: reason
  };
  const Case cases[] = {
      {"a character device", [](const fs::path&) { return fs::path("/dev/zero"); },
       "@: a character device, not a regular file or a folder"},
      {"a link to a character device",
       [](const fs::path& dir) {
         // The name looks like an ordinary document, so the importer has to judge what the link
         // leads to. The refusal still names the link, the path the user gave.
         fs::create_symlink("/dev/zero", dir / "notes.json");
         return dir / "notes.json";
       },
       "@: a character device, not a regular file or a folder"},
      {"a named pipe no one writes to",
       [](const fs::path& dir) {
         // Opening a pipe for reading normally blocks until someone writes to it, so the kind must
         // be checked before the open, or this test would hang.
         EXPECT_EQ(::mkfifo((dir / "notes.json").c_str(), 0600), 0);
         return dir / "notes.json";
       },
       "@: a named pipe, not a regular file or a folder"},
      {"a zip whose notes expand a thousand times",
       [](const fs::path& dir) {
         // Two MiB of spaces stay below the cap for one file but shrink to almost nothing, so the
         // ratio is what refuses this archive.
         EXPECT_TRUE(write_zip(dir / "takeout.zip", {{"Keep/a.json", kKeepNote},
                                                     {"Keep/b.json", std::string(2 * mib, ' ')}}));
         return dir / "takeout.zip";
       },
       "@: its notes expand to more than 100 times the archive's size, as a zip bomb does: not "
       "read"},
      {"a zip whose notes expand past the total, each within the cap",
       [&](const fs::path& dir) {
         // Pictures that do not compress keep the ratio low: only the total is past its cap.
         std::mt19937 random(7);
         std::string noise(8 * mib, '\0');
         for (char& c : noise) c = static_cast<char>(random());
         Members members{{"Keep/a.json", kKeepNote}, {"Keep/photo.jpg", noise}};
         // Rounding down and then counting from 0 through the quotient gives one file more than
         // fits. Were the cap 100 MiB, 100 / 15 = 6 would give 7 files and 105 MiB.
         for (std::uintmax_t i = 0; i <= kMaxImportTextBytes / (15 * mib); ++i)
           members.emplace_back("Keep/big" + std::to_string(i) + ".json",
                                std::string(15 * mib, 'x'));
         EXPECT_TRUE(write_zip(dir / "takeout.zip", members));
         return dir / "takeout.zip";
       },
       "@: its notes expand to more than " + mib_text(kMaxImportTextBytes) +
           ": import a smaller archive"},
      {"a text file larger than a note in a Markdown folder",
       [&](const fs::path& dir) {
         const fs::path root = folder_of(dir, {{"a.md", "# A\n"}});
         // One byte over the limit. The file is left out and named, while a.md beside it is still
         // imported.
         sparse_file(root / "server.log.txt", "log\n", kMaxNoteFileBytes + 1);
         return root;
       },
       "",
       1,
       {{"server.log.txt", "larger than 16 MiB, the most a note holds"}}},
      {"a Markdown folder holding more text than one import reads",
       [&](const fs::path& dir) {
         const fs::path root = folder_of(dir, {});
         // Needed because folder_of makes no root when it is given no files.
         fs::create_directories(root);
         // Each file stays under the 16 MiB a note holds, so none is skipped for its own size and
         // the sum alone is over.
         for (std::uintmax_t i = 0; i <= kMaxImportTextBytes / (15 * mib); ++i)
           sparse_file(root / ("part" + std::to_string(i) + ".txt"), "x", 15 * mib);
         return root;
       },
       "@: its Markdown and text files hold more than " + mib_text(kMaxImportTextBytes) +
           " of text: import a smaller folder"},
      {"a folder of more files than one import looks at",
       [](const fs::path& dir) {
         const fs::path root = folder_of(dir, {{"a.md", "# A\n"}});
         // Together with a.md this is one entry more than allowed. The pictures count although
         // they are no notes, since the limit is on what the importer has to look at.
         for (std::size_t i = 0; i < kMaxFolderEntries; ++i)
           testing::write_bytes(root / (std::to_string(i) + ".png"), "");
         return root;
       },
       "@ holds more than " + std::to_string(kMaxFolderEntries) +
           " files and folders: import a smaller folder"},
      {"a Keep note in a hidden folder beside Markdown notes",
       [](const fs::path& dir) {
         // The JSON has the shape of a Keep note but sits in a hidden folder. It must neither turn
         // the folder into a Keep import nor be listed as skipped: the four Markdown files are the
         // whole result.
         return folder_of(dir, {{"a.md", "# A\n"},
                                {"b.md", "# B\n"},
                                {"sub/c.md", "# C\n"},
                                {"sub/d.markdown", "# D\n"},
                                {".obsidian/plugins/keep/data.json", kKeepNote}});
       },
       "", 4},
      {"Keep notes beside Markdown notes",
       [](const fs::path& dir) {
         // The same note in a visible folder is reported, so that the user learns it was not
         // imported.
         return folder_of(dir, {{"a.md", "# A\n"}, {"Keep/Milk.json", kKeepNote}});
       },
       "",
       1,
       {{"Keep/Milk.json",
         "a Google Keep note, not read with the Markdown files beside it: import it on its "
         "own"}}},
      {"a JSON document larger than one import reads",
       [&](const fs::path& dir) {
         // One byte over the limit. Past the "[" there are just zero bytes, so the size has to be
         // checked before parsing, or the error would be about bad JSON.
         sparse_file(dir / "notes.json", "[", kMaxDocumentBytes + 1);
         return dir / "notes.json";
       },
       "@: larger than " + mib_text(kMaxDocumentBytes) +
           ", the most a JSON document this program imports may be"},
      {"a JSON document of more tiny values than one import reads",
       [](const fs::path& dir) {
         // The items alone reach the limit, and the list and the object around them take the
         // document past it.
         testing::write_bytes(dir / "notes.json",
                              object_of_list("activeNotes", "{}", kMaxDocumentValues));
         return dir / "notes.json";
       },
       "@: holds more than " + std::to_string(kMaxDocumentValues) +
           " JSON values, more than this program imports from one document"},
  };
  // JSON that is one lone value: this program's document in the wrong shape.
  const char* lone_values[] = {"true", "\"\"", " 42\n", "null"};

  int n = 0;
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, as several of them use the same file names.
    const fs::path dir = temp() / ("case" + std::to_string(n++));
    fs::create_directory(dir);
    const fs::path input = c.make(dir);
    // The store lies beside the case's folder and not in it, so an import of that folder cannot
    // come across the database file.
    auto fresh = other_db(("case" + std::to_string(n) + ".db").c_str());
    auto done = import_path(fresh, input);
    if (!c.error.empty()) {
      // A failed ASSERT leaves just this lambda, so the cases after it still run.
      ASSERT_FALSE(done) << "imported " << done->added;
      std::string want = c.error;
      if (const auto at = want.find('@'); at != std::string::npos)
        want.replace(at, 1, input.string());
      EXPECT_EQ(done.error().message, want);
      // A refusal must not leave behind notes that were read before the limit was hit.
      EXPECT_TRUE(fresh.list()->empty());
      return;
    }
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->added, c.added);
    std::map<std::string, std::string> skipped;
    // Paths are made relative to the input because the temporary folder differs between runs.
    for (const Skipped& s : done->skipped)
      skipped.emplace(s.path.lexically_relative(input), s.reason);
    // The whole map is compared, so a file skipped without being expected fails the case as well.
    EXPECT_EQ(skipped, c.skipped);
  };
  for (const Case& c : cases) check(c);
  for (const char* value : lone_values) {
    // The lone values go through the same check as the table. The lambda may capture value by
    // reference because it is called before this statement ends.
    check({value,
           [&](const fs::path& dir) {
             testing::write_bytes(dir / "value.json", value);
             return dir / "value.json";
           },
           store::kPayloadShapeError});
  }
}

}  // namespace
}  // namespace plim::exchange::test
