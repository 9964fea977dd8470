// The *_at helpers on real files: links, pipes and devices refused without waiting, the size cap,
// new names only, and removal of regular files only.
#include "base/file_at.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "temp_dir.hpp"

namespace plim::base {
namespace {

// The helpers take an open folder and a name inside it. O_DIRECTORY makes the open fail on
// anything but a folder, and O_CLOEXEC closes the descriptor on exec.
Fd open_dir(const std::filesystem::path& p) {
  return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FileAt, ReadsOnlyRegularFilesWithinTheCap) {
  testing::TempDir dir;
  testing::write_bytes(dir / "ten", "0123456789");
  // Nothing opens the pipe for writing, so a plain blocking open for reading would wait for ever
  // and hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // /dev/zero has no end to read to. The expected message names the link, not the device behind
  // it.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("ten", dir / "link");
  std::filesystem::create_directory(dir / "sub");
  const Fd d = open_dir(dir.path());
  // The cap is inclusive: ten bytes pass with a cap of 10, and the first case below refuses the
  // same file with a cap of 9.
  EXPECT_EQ(read_regular_at(d.get(), "ten", 10, "ten"), "0123456789");
  const struct {
    const char* name;
    std::size_t cap;
    FileStep step;
    std::string message;
  } cases[] = {
      {"ten", 9, FileStep::read, "ten: File too large"},
      {"pipe", 100, FileStep::not_regular, "pipe: a named pipe, not a regular file"},
      {"zero", 100, FileStep::not_regular, "zero: a symbolic link, not a regular file"},
      {"link", 100, FileStep::not_regular, "link: a symbolic link, not a regular file"},
      {"sub", 100, FileStep::not_regular, "sub: a folder, not a regular file"},
      {"missing", 100, FileStep::open, "missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_regular_at(d.get(), c.name, c.cap, c.name);
    // This has to end the test on an unexpected success, since error() may be used only on a
    // failed result.
    ASSERT_FALSE(r);
    // The step tells the kinds of refusal apart: a missing name fails at open, a wrong kind of
    // file is not_regular, and a file over the cap fails at read.
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FileAt, FoldersAreOpenedOnlyWhenRealAndCreatedPrivate) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  testing::write_bytes(dir / "file", "x");
  const Fd d = open_dir(dir.path());
  EXPECT_TRUE(open_folder_at(d.get(), "real", false, 0700, "real"));
  // Creation is allowed here, yet the link is refused although it leads to a real folder; the
  // plain file below is likewise neither used nor replaced.
  EXPECT_EQ(open_folder_at(d.get(), "link", true, 0700, "link").error().kind,
            std::string("a symbolic link"));
  EXPECT_EQ(open_folder_at(d.get(), "file", true, 0700, "file").error().kind,
            std::string("a regular file"));
  // The order matters: without the create flag the missing name gives ENOENT and stays missing, so
  // the next call really creates it.
  EXPECT_EQ(open_folder_at(d.get(), "new", false, 0700, "new").error().code, ENOENT);
  ASSERT_TRUE(open_folder_at(d.get(), "new", true, 0700, "new"));
  EXPECT_EQ(std::filesystem::status(dir / "new").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(FileAt, CreatesOnlyNewNamesAndRemovesOnlyRegularFiles) {
  testing::TempDir dir;
  testing::TempDir outside;
  testing::write_bytes(outside / "1.seg", "outside");
  // The link leads out of the folder, so writing or removing through it would show up in the other
  // one.
  std::filesystem::create_symlink(outside / "1.seg", dir / "1.seg");
  const Fd d = open_dir(dir.path());
  // The link's own name counts as taken, so creation stops with EEXIST at the place step and does
  // not write to the target.
  const auto taken = create_file_at(d.get(), "1.seg", "new", 0600, "1.seg");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().step, FileStep::place);
  EXPECT_EQ(taken.error().code, EEXIST);
  ASSERT_TRUE(create_file_at(d.get(), "2.seg", "new", 0600, "2.seg"));
  EXPECT_EQ(std::filesystem::status(dir / "2.seg").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The result says whether the name is gone, not whether this call removed it: false for the link
  // that remains, true for a file just removed and again for one already missing.
  EXPECT_EQ(remove_regular_at(d.get(), "1.seg", "1.seg"), false);  // the link stays
  EXPECT_EQ(remove_regular_at(d.get(), "2.seg", "2.seg"), true);
  EXPECT_EQ(remove_regular_at(d.get(), "2.seg", "2.seg"), true);  // already gone
  EXPECT_EQ(dir.names(), (std::set<std::string>{"1.seg"}));
  // The target must keep both its name and its bytes, which shows that neither the create nor the
  // remove followed the link.
  EXPECT_EQ(outside.names(), (std::set<std::string>{"1.seg"}));
  EXPECT_EQ(testing::read_bytes(outside / "1.seg"), "outside");
}

}  // namespace
}  // namespace plim::base
