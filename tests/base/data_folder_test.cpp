// The data folder follows the environment: $XDG_DATA_HOME, then $HOME/.local/share, then ".".
#include "base/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace plim::base {
namespace {

TEST(DefaultPath, DataFolderThenHomeThenCurrentFolder) {
  // The value is copied into a string because the pointer from getenv may stop being valid once
  // setenv changes the variable. nullopt keeps "not set" apart from "set to empty".
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    // A variable that was not set at the start has to be removed again; setting it to an empty
    // string would be a different environment.
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  // The path is worked out anew on each call, so every check below sees the environment as just
  // changed.
  const auto default_db_path = [] { return data_folder() / kStoreFileName; };
  const auto xdg = saved("XDG_DATA_HOME");
  const auto home = saved("HOME");
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_db_path(), std::filesystem::path("/data/com.grivo.plim/plim.db"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_db_path(),
            std::filesystem::path("/home/u/.local/share/com.grivo.plim/plim.db"));
  unsetenv("HOME");
  EXPECT_EQ(default_db_path(), std::filesystem::path("./com.grivo.plim/plim.db"));
  // The checks above are EXPECTs, which do not end the test, so the environment is put back even
  // after a mismatch. Later tests in this process share it.
  restore("XDG_DATA_HOME", xdg);
  restore("HOME", home);
}

// A folder an older version made with the umask's rights loses group's and others'; a link in
// its place is not followed, and a missing folder is not made.
TEST(PrivateFolder, GroupAndOthersLoseTheirRights) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/plim-private-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  const auto mode = [](const std::filesystem::path& p) {
    // lstat reports on the path itself, not on what a link points to; the mask 07777 keeps the
    // sticky bit in view.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  struct Case {
    const char* name;
    mode_t before;
    mode_t after;
  };
  // Only the group and other bits go: 0750 & ~077 is 0700 and 01777 & ~077 is 01700. The owner's
  // bits are not widened, so 0500 stays 0500.
  for (const Case& c :
       {Case{"wide", 0755, 0700}, Case{"group", 0750, 0700}, Case{"sticky", 01777, 01700},
        Case{"private", 0700, 0700}, Case{"owner-read-only", 0500, 0500}}) {
    SCOPED_TRACE(c.name);
    const auto folder = root / c.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir, but not from chmod, so this sets
    // the starting mode exactly.
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    EXPECT_TRUE(make_folder_private(folder));
    EXPECT_EQ(mode(folder), c.after);
    ::chmod(folder.c_str(), 0700);
  }
  const auto target = root / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, root / "link");
  // Leaving a link alone counts as success, as does a missing folder below; the target's unchanged
  // 0755 shows that nothing went through the link.
  EXPECT_TRUE(make_folder_private(root / "link"));
  EXPECT_EQ(mode(target), 0755u);
  EXPECT_TRUE(make_folder_private(root / "missing"));
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace plim::base
