// write_file and place_file on real files: links written through, modes, names at the file-name
// limit, create-new never replacing, what is left behind on failure.
#include "base/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <set>
#include <string>

#include "temp_dir.hpp"

namespace plim::base {
namespace {

namespace fs = std::filesystem;

// Writes real files in temporary folders and then inspects the disk: bytes, permission bits,
// directory listings and link types. The write_file_atomically tests use the one fixed option set
// kExport, while the tests of write_file and place_file build their own options. mode_of and
// no_temporary_left are the shared probes; mode_of follows links. Tests that depend on the umask
// change it for the whole process and put it back at their end. The last test touches no disk and
// only parses names.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file-type bits, so a regular file's 0100600 compares equal to 0600, while
  // the set-id and sticky bits stay visible.
  return st.st_mode & 07777;
}

// Names in dir that look like a temporary file left behind.
bool no_temporary_left(const testing::TempDir& dir) {
  for (const auto& name : dir.names()) {
    // The mark is looked for anywhere in the name, so a test that calls this must not use ".tmp-"
    // in its own file names.
    if (name.find(".tmp-") != std::string::npos) return false;
  }
  return true;
}

// The export file's options (host/file_io.cpp).
const WriteOptions kExport{.mode = WriteMode::replace,
                           .permissions = 0600,
                           .rule = PermissionRule::keep_existing,
                           .follow_links = true};

// Turns the typed error into its message text, which the tests below can search and print
// directly.
std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view text) {
  auto r = write_file(path, text, kExport);
  if (!r) return std::unexpected(r.error().message());
  return {};
}

TEST(WriteFileAtomically, WritesThroughSymbolicLinks) {
  const struct {
    const char* what;
    // A function rather than a ready path, because the loop gives each case a fresh folder that
    // does not exist when the table is built.
    std::function<fs::path(const testing::TempDir&)> make;  // answers the link to write to
    const char* target;                                     // where the text must land
  } cases[] = {
      {"absolute link to a file",
       [](const testing::TempDir& d) {
         testing::write_bytes(d / "real.json", "old");
         fs::create_symlink(d / "real.json", d / "link.json");
         return d / "link.json";
       },
       "real.json"},
      {"relative link into another folder",
       [](const testing::TempDir& d) {
         // The link text "sub/real.json" is relative to the folder holding the link. Resolving it
         // against the process's working directory would miss the target.
         fs::create_directory(d / "sub");
         testing::write_bytes(d / "sub/real.json", "old");
         fs::create_symlink("sub/real.json", d / "link.json");
         return d / "link.json";
       },
       "sub/real.json"},
      {"chain of two links",
       [](const testing::TempDir& d) {
         testing::write_bytes(d / "real.json", "old");
         fs::create_symlink("real.json", d / "mid.json");
         fs::create_symlink("mid.json", d / "link.json");
         return d / "link.json";
       },
       "real.json"},
      {"dangling link",
       [](const testing::TempDir& d) {
         // The target does not exist yet, so the write has to create new.json and keep the link
         // pointing to it.
         fs::create_symlink("new.json", d / "link.json");
         return d / "link.json";
       },
       "new.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path link = c.make(dir);
    ASSERT_TRUE(write_file_atomically(link, "new text"));
    // Renaming a temporary file onto the link's own name would turn the link into a regular file
    // and leave the target with its old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_bytes(dir / c.target), "new text");
    // symlink_status does not follow links, so this holds only if the target itself is a regular
    // file and not one more link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target)));
    EXPECT_TRUE(no_temporary_left(dir));
  }
}

TEST(WriteFileAtomically, NewFilesAreOwnerOnlyAndExistingModesAreKept) {
  testing::TempDir dir;
  const mode_t old_umask = ::umask(0);  // the widest umask: the 0600 must come from the code
  ASSERT_TRUE(write_file_atomically(dir / "new.json", "a"));
  EXPECT_EQ(mode_of(dir / "new.json"), 0600);
  // None of these modes equals the 0600 in kExport, so a mode that is not carried over from the
  // old file shows up.
  for (const mode_t mode : {0644, 0640, 0604}) {
    testing::write_bytes(dir / "old.json", "old");
    ::chmod((dir / "old.json").c_str(), mode);
    ASSERT_TRUE(write_file_atomically(dir / "old.json", "b"));
    EXPECT_EQ(mode_of(dir / "old.json"), mode);
  }
  ::umask(old_umask);
}

TEST(WriteFileAtomically, NamesUpToTheFileNameLimit) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // Two bytes are added as long as the result stays within 250, so the loop ends at exactly 250
  // bytes, 125 characters. With ".json" the name is 255 bytes long.
  std::string utf8_name;
  while (utf8_name.size() + 2 <= 250) utf8_name += e_acute;
  // The limit counts bytes, not characters: these names take 255, 235 and 255 bytes.
  const std::string names[] = {
      std::string(255, 'n'),            // the longest name there is
      std::string(230, 'n') + ".json",  // where a grown temporary name used to fail
      utf8_name + ".json",              // shortening must not split a character
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    testing::TempDir dir;
    auto r = write_file_atomically(dir / name, "text");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing::read_bytes(dir / name), "text");
    // Comparing the whole listing catches both a leftover temporary file and a result stored under
    // a shortened name.
    EXPECT_EQ(dir.names(), std::set<std::string>{name});
  }
  testing::TempDir dir;
  // One byte past the limit. The requested name itself is impossible here, so the error has to
  // reach the caller.
  auto too_long = write_file_atomically(dir / std::string(256, 'n'), "text");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("File name too long"), std::string::npos) << too_long.error();
}

TEST(WriteFile, PermissionRules) {
  testing::TempDir dir;
  // With 077 the group and other bits are cleared: 0644 becomes 0600 in the first two rows, while
  // the exact and kept rows must come out untouched by it.
  const mode_t old_umask = ::umask(077);
  const struct {
    const char* what;
    WriteOptions options;
    mode_t before;  // 0: no file there before
    mode_t after;
  } cases[] = {
      {"less the umask", {.permissions = 0644}, 0, 0600},
      {"less the umask, over a file", {.permissions = 0644}, 0666, 0600},
      {"exact, whatever the umask", {.permissions = 0755, .rule = PermissionRule::exact}, 0, 0755},
      {"exact, over a file", {.permissions = 0755, .rule = PermissionRule::exact}, 0600, 0755},
      {"kept", {.rule = PermissionRule::keep_existing}, 0664, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "f";
    // The cases share one folder, so the previous case's file goes first. On the first pass
    // nothing is there, and remove then answers false without an error.
    fs::remove(file);
    if (c.before != 0) {
      // The mode is set by chmod after the write because the umask does not apply to chmod; asking
      // for 0666 at creation would give 0600 here.
      testing::write_bytes(file, "old");
      ::chmod(file.c_str(), c.before);
    }
    ASSERT_TRUE(write_file(file, "new", c.options));
    EXPECT_EQ(mode_of(file), c.after);
    EXPECT_EQ(testing::read_bytes(file), "new");
  }
  ::umask(old_umask);
}

TEST(WriteFile, CreateNewNeverReplacesWhatIsThere) {
  const struct {
    const char* what;
    // The dangling link is the subtle case: a check that follows links reports that nothing exists
    // there, yet the name is taken.
    std::function<void(const fs::path&)> make;
  } taken[] = {
      {"a file", [](const fs::path& p) { testing::write_bytes(p, "old"); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path path = dir / "5.seg";
    c.make(path);
    const auto r = write_file(path, "new", {.mode = WriteMode::create_new});
    ASSERT_FALSE(r);
    // The refusal is reported for the step that gives the file its name, not for open.
    EXPECT_EQ(r.error().step, FileStep::place);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(r.error().message(), path.string() + ": File exists");
    EXPECT_EQ(dir.names(), std::set<std::string>{"5.seg"});
    // Only the first case has old bytes to compare. The link is not followed, so the dangling link
    // and the folder skip this check.
    if (fs::is_regular_file(fs::symlink_status(path))) {
      EXPECT_EQ(testing::read_bytes(path), "old");
    }
  }
  testing::TempDir dir;
  ASSERT_TRUE(write_file(dir / "5.seg", "new", {.mode = WriteMode::create_new}));
  EXPECT_EQ(testing::read_bytes(dir / "5.seg"), "new");
  EXPECT_EQ(dir.names(), std::set<std::string>{"5.seg"});
}

TEST(WriteFile, FailuresLeavePathAsItWasAndNoTemporary) {
  testing::TempDir dir;
  // A regular file that the second case uses as if it were a parent folder, which makes the lookup
  // of file/f fail.
  testing::write_bytes(dir / "file", "x");
  const struct {
    const char* what;
    // The last case appends an empty name, which gives a path ending in a separator that names the
    // folder itself.
    fs::path path;
    WriteMode mode;
    FileStep step;
    std::string reason;
  } cases[] = {
      {"missing folder", dir / "gone" / "f", WriteMode::replace, FileStep::open,
       "No such file or directory"},
      {"folder in the name's place", dir / "file" / "f", WriteMode::create_new, FileStep::open,
       "Not a directory"},
      {"a folder at the name", dir.path() / "sub", WriteMode::replace, FileStep::not_regular,
       "a folder, not a regular file"},
      {"a name that is a folder", dir.path() / "", WriteMode::replace, FileStep::open,
       "Is a directory"},
  };
  // The table holds only the path, so making the folder after it is early enough for the third
  // case to find it.
  fs::create_directory(dir / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = write_file(c.path, "text", {.mode = c.mode});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().reason(), c.reason);
    // The error carries the path the caller asked for, not the name of a temporary file.
    EXPECT_EQ(r.error().path, c.path);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"file", "sub"}));
  }
}

// place_file gives a file the caller wrote its name; a taken name leaves the file to try another.
TEST(PlaceFile, KeepsTheFileWhenTheNameIsTakenAndMovesItWhenFree) {
  testing::TempDir dir;
  testing::write_bytes(dir / ".making", "copy");
  testing::write_bytes(dir / "a.db", "older");
  const WriteOptions create{.mode = WriteMode::create_new};
  const auto taken = place_file(dir / ".making", dir / "a.db", create);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, EEXIST);
  // The written file is still there under its own name, so the caller can try b.db next without
  // writing the content again.
  EXPECT_EQ(dir.names(), (std::set<std::string>{".making", "a.db"}));
  ASSERT_TRUE(place_file(dir / ".making", dir / "b.db", create));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"a.db", "b.db"}));
  EXPECT_EQ(testing::read_bytes(dir / "b.db"), "copy");

  // The successful move took .making away, so it is written again for the replacing half of the
  // test.
  testing::write_bytes(dir / ".making", "newer");
  ::chmod((dir / "a.db").c_str(), 0640);
  ASSERT_TRUE(place_file(dir / ".making", dir / "a.db",
                         {.mode = WriteMode::replace, .rule = PermissionRule::keep_existing}));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"a.db", "b.db"}));
  EXPECT_EQ(testing::read_bytes(dir / "a.db"), "newer");
  // The 0640 was set on the old a.db, not on .making, so keep_existing takes the mode from the
  // file being replaced.
  EXPECT_EQ(mode_of(dir / "a.db"), 0640);
}

TEST(WriteFiles, ReplacesAndCreatesManyAndRefusesAFolderBeforeWritingAny) {
  testing::TempDir dir;
  testing::write_bytes(dir / "old.md", "old content that is longer");
  // The link's target does not exist. write_files replaces the link itself, unlike kExport, which
  // writes through it, so the target must still be missing afterwards.
  fs::create_symlink(dir / "target", dir / "link.md");
  const std::string big(1 << 20, 'x');
  const FileToWrite files[] = {
      {"old.md", "new"}, {"new.md", ""}, {"link.md", "replaces the link"}, {"big.md", big}};
  ASSERT_TRUE(write_files(dir.path(), files));
  EXPECT_EQ(testing::read_bytes(dir / "old.md"), "new");
  EXPECT_EQ(testing::read_bytes(dir / "new.md"), "");
  EXPECT_EQ(testing::read_bytes(dir / "big.md"), big);
  EXPECT_FALSE(fs::is_symlink(dir / "link.md"));
  EXPECT_FALSE(fs::exists(dir / "target"));
  // This also proves that the empty new.md exists, because the stat inside mode_of has to succeed.
  EXPECT_EQ(mode_of(dir / "new.md"), 0600);
  EXPECT_TRUE(no_temporary_left(dir));

  fs::create_directory(dir / "sub.md");
  // The order matters: the good name comes first, so writing the files one by one would have put
  // "never" into old.md before the folder was met.
  const FileToWrite refused[] = {{"old.md", "never"}, {"sub.md", "x"}};
  const auto r = write_files(dir.path(), refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, FileStep::not_regular);
  EXPECT_EQ(r.error().path, dir / "sub.md");
  EXPECT_EQ(testing::read_bytes(dir / "old.md"), "new");
  EXPECT_TRUE(no_temporary_left(dir));
}

// The name a temporary file was made for, read back from the exact form the writers give it.
TEST(TempFileTarget, ReadsBackOnlyTheWritersOwnForm) {
  const struct {
    const char* entry;
    // One leading dot and the final mark with its three numbers are cut off. The second row
    // therefore keeps its other dot, and the third keeps the earlier ".tmp-1-2-3" inside the name.
    std::optional<std::string_view> target;
  } cases[] = {
      {".Note.md.tmp-4242-7-123456", "Note.md"},
      {"..plim-export.json.tmp-1-0-0", ".plim-export.json"},
      {".a.tmp-1-2-3.md.tmp-9-8-7", "a.tmp-1-2-3.md"},
      {"Note.md.tmp-1-2-3", std::nullopt},   // not hidden
      {".Note.md.tmp-1-2", std::nullopt},    // two numbers: another writer's form
      {".Note.md.tmp-1-2-x", std::nullopt},  // not a number
      {".Note.md.tmp--1-2", std::nullopt},   // an empty number
      {".Note.md.temp-1-2-3", std::nullopt},
      {"..tmp-1-2-3", std::nullopt},  // no name before the mark
      {".Note.md", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(temp_file_target(c.entry), c.target);
  }
}

}  // namespace
}  // namespace plim::base
