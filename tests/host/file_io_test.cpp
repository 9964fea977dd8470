// write_file_atomically's refusal of what is not a regular file, in the words the page shows.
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

// Names in dir that look like a temporary file left behind.
bool no_temporary_left(const testing::TempDir& dir) {
  for (const auto& name : dir.names()) {
    if (name.find(".tmp-") != std::string::npos) return false;
  }
  return true;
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

}  // namespace
}  // namespace plim::host
