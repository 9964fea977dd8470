// The embedded page files: every file of page/ served byte for byte, nothing else reachable.
#include "shell/page_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace plim::shell {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageFiles, EveryPageFileIsServedExactlyWithItsMediaType) {
  int seen = 0;
  // Doesn't descend into subfolders, which fits keys made of "/" and the bare file name.
  for (const auto& entry : std::filesystem::directory_iterator(PLIM_PAGE_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".html" && ext != ".css" && ext != ".js" && ext != ".svg") continue;
    const std::string key = "/" + entry.path().filename().string();
    const auto file = load_page_file(key);
    ASSERT_TRUE(file.has_value()) << key;
    EXPECT_EQ(file->body, read_file(entry.path())) << key;
    EXPECT_EQ(file->media_type, media_type_for(key));
    ++seen;
  }
  // The loop proves that each matching file on disk is served; equal counts then prove that the
  // table holds nothing more, such as a file since deleted. "/" must therefore not be an entry of
  // its own.
  EXPECT_EQ(static_cast<std::size_t>(seen), page_files().size());
}

TEST(PageFiles, RootIsTheIndexDocument) {
  const auto root = load_page_file("/");
  const auto index = load_page_file("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->media_type, "text/html");
}

// Keys must match exactly: another case, a missing or doubled slash, a dot segment or a percent
// escape is not normalised into a known key, so "/./index.html" fails though "/index.html" is
// served.
TEST(PageFiles, PathsOutsideTheTableAreNotFound) {
  for (const char* path :
       {"/missing.js", "index.html", "/INDEX.HTML", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt",
        "//index.html", "/index.html/", "/./index.html", "/page/index.html", "/etc/passwd"}) {
    EXPECT_FALSE(load_page_file(path).has_value()) << path;
  }
}

// The type follows from the key's extension, and an unknown one falls back to plain bytes.
TEST(PageFiles, MediaTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/app.js", "text/javascript"},
      {"/logo.svg", "image/svg+xml"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

}  // namespace
}  // namespace plim::shell
