// read_file on real files: every byte, and the step and text of each failure.
#include "base/file_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.hpp"

namespace plim::base {
namespace {

TEST(ReadFile, AnswersEveryByte) {
  testing::TempDir dir;
  std::string bytes(200000, 'x');  // more than one read's buffer
  bytes[7] = '\0';
  bytes.back() = '\xff';
  testing::write_bytes(dir / "f", bytes);
  EXPECT_EQ(read_file(dir / "f"), bytes);
  testing::write_bytes(dir / "empty", "");
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(ReadFile, FailuresNameTheFileAndTheStep) {
  testing::TempDir dir;
  const struct {
    std::filesystem::path path;
    FileStep step;
    std::string message;
  } cases[] = {
      {dir / "missing", FileStep::open, (dir / "missing").string() + ": No such file or directory"},
      {dir.path(), FileStep::read, dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = read_file(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace plim::base
