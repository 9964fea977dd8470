// write_file_atomically on real files: links written through, other kinds refused, modes, names
// at the file-name limit.
#include "host/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "temp_dir.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in dir that look like a temporary file left behind.
bool no_temporary_left(const testing::TempDir& dir) {
  for (const auto& name : dir.names()) {
    if (name.find(".tmp-") != std::string::npos) return false;
  }
  return true;
}

TEST(WriteFileAtomically, WritesThroughSymbolicLinks) {
  const struct {
    const char* what;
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
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_bytes(dir / c.target), "new text");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target)));
    EXPECT_TRUE(no_temporary_left(dir));
  }
}

TEST(WriteFileAtomically, RefusesWhatIsNotARegularFile) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* kind;
  } cases[] = {
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "a named pipe"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"character device",
       [](const fs::path& p) {
         // The null device's numbers: harmless even if it were written.
         ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
       },
       "a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path target = dir / "target.json";
    c.make(target);
    for (const fs::path& path : {target, dir / "link.json"}) {
      if (path != target) fs::create_symlink("target.json", path);
      auto r = write_file_atomically(path, "text");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), path.string() + ": " + c.kind +
                               ", not a regular file; choose a file to write the notes to");
    }
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(no_temporary_left(dir));
  }
}

TEST(WriteFileAtomically, NewFilesAreOwnerOnlyAndExistingModesAreKept) {
  testing::TempDir dir;
  const mode_t old_umask = ::umask(0);  // the widest umask: the 0600 must come from the code
  ASSERT_TRUE(write_file_atomically(dir / "new.json", "a"));
  EXPECT_EQ(mode_of(dir / "new.json"), 0600);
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
  std::string utf8_name;
  while (utf8_name.size() + 2 <= 250) utf8_name += e_acute;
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
    EXPECT_EQ(dir.names(), std::set<std::string>{name});
  }
  testing::TempDir dir;
  auto too_long = write_file_atomically(dir / std::string(256, 'n'), "text");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("File name too long"), std::string::npos) << too_long.error();
}

}  // namespace
}  // namespace plim::host
