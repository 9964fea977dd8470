// The file monitor over real folders: entries that appear are reported on the main context, also
// after the same folders were handed over again and after a watched folder went and came back.
#include "shell/folder_watch.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace plim::shell {
namespace {

namespace fs = std::filesystem;

// Runs the default main context until *flag is set or about two seconds have passed.
bool wait_for(const bool* flag) {
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (!*flag && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return *flag;
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(FolderWatch, ReportsChangesAcrossRepeatedAndRenewedWatches) {
  char pattern[] = "/tmp/plim-watch-XXXXXX";
  ASSERT_NE(g_mkdtemp(pattern), nullptr);
  const fs::path root(pattern);
  const fs::path a = root / "a";
  const fs::path b = root / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  auto watch = make_folder_watch();
  bool changed = false;
  const auto handed_over = [&] {
    changed = false;
    watch->watch({a, b}, [&changed] { changed = true; });
  };

  handed_over();
  touch(b / "one");
  EXPECT_TRUE(wait_for(&changed)) << "a new entry";

  // The same folders again, as after a round that found nothing: still reported.
  handed_over();
  handed_over();
  touch(a / "two");
  EXPECT_TRUE(wait_for(&changed)) << "after the same folders were handed over again";

  // A folder removed and made again under the same name is watched anew.
  fs::remove_all(a);
  EXPECT_TRUE(wait_for(&changed)) << "the folder went";
  fs::create_directories(a);
  handed_over();
  touch(a / "three");
  EXPECT_TRUE(wait_for(&changed)) << "an entry in the folder made again";

  // An empty list watches nothing.
  watch->watch({}, [&changed] { changed = true; });
  changed = false;
  touch(b / "four");
  bool never = false;
  wait_for(&never);
  EXPECT_FALSE(changed);
  fs::remove_all(root);
}

}  // namespace
}  // namespace plim::shell
