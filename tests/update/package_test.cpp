// Unpacking update packages: gzip limits and the single-file ustar reader.
#include "update/package.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace plim::update {
namespace {

using namespace test;

TEST(Gunzip, DecompressesWithinTheLimit) {
  std::string data(100000, 'a');
  auto out = gunzip(gzip(data), data.size());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, data);
}

TEST(Gunzip, RejectsDamagedOrOversizedStreams) {
  const std::string packed = gzip(std::string(100000, 'a'));
  struct Case {
    const char* name;
    std::string input;
    std::size_t limit;
    std::string error;
  } cases[] = {
      {"over the limit", packed, 99999, "The update package unpacks to more than 99999 bytes"},
      {"truncated", packed.substr(0, packed.size() - 10), 200000,
       "The update package is not a valid gzip file"},
      {"trailing bytes", packed + "junk", 200000,
       "The update package has data after its gzip stream"},
      {"not gzip", "plain text, not compressed", 200000,
       "The update package is not a valid gzip file"},
      {"empty", "", 200000, "The update package is not a valid gzip file"},
  };
  for (const auto& c : cases) {
    auto out = gunzip(c.input, c.limit);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
  }
}

TEST(SingleFileTar, ReadsTheProgramEntry) {
  for (const char* name : {"plim", "./plim"}) {
    auto out = read_single_file_tar(tar_entry(name, "#!/bin/sh\n") + tar_end(), "plim");
    ASSERT_TRUE(out) << name << ": " << out.error();
    EXPECT_EQ(*out, "#!/bin/sh\n");
  }
  auto empty = read_single_file_tar(tar_entry("plim", "") + tar_end(), "plim");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(SingleFileTar, RejectsEverythingButOneRegularFile) {
  const std::string file = tar_entry("plim", "program");
  std::string bad_sum = file;
  bad_sum[0] = 'q';  // the name changes, the recorded checksum does not
  const std::string not_ustar = tar_entry("plim", "program", '0', {}, "xxxxx");
  const std::string prefix = "The update package is not a valid archive: ";
  struct Case {
    const char* name;
    std::string tar;
    std::string error;
  } cases[] = {
      {"symbolic link", tar_entry("plim", "", '2') + tar_end(), "it holds a link"},
      {"hard link", tar_entry("plim", "", '1') + tar_end(), "it holds a link"},
      {"directory", tar_entry("plim", "", '5') + tar_end(), "it holds something other than a file"},
      {"long-name extension", tar_entry("plim", "x", 'L') + tar_end(),
       "it holds something other than a file"},
      {"absolute path", tar_entry("/plim", "x") + tar_end(), "it holds an absolute path"},
      {"absolute through prefix", tar_entry("plim", "x", '0', "/usr/bin") + tar_end(),
       "it holds an absolute path"},
      {"parent folder", tar_entry("../plim", "x") + tar_end(), "it holds a path with \"..\""},
      {"parent inside", tar_entry("a/../plim", "x") + tar_end(), "it holds a path with \"..\""},
      {"other name", tar_entry("plim-cli", "x") + tar_end(),
       "it holds \"plim-cli\" instead of \"plim\""},
      {"in a folder", tar_entry("bin/plim", "x") + tar_end(),
       "it holds \"bin/plim\" instead of \"plim\""},
      {"two entries", file + tar_entry("plim", "again") + tar_end(),
       "it holds more than one entry"},
      {"bad checksum", bad_sum + tar_end(), "bad header checksum"},
      {"not ustar", not_ustar + tar_end(), "not a ustar archive"},
      {"data cut short", file.substr(0, 600), "it is truncated"},
      {"header cut short", file.substr(0, 100), "it is truncated"},
      {"only end blocks", tar_end(), "it is empty"},
  };
  for (const auto& c : cases) {
    auto out = read_single_file_tar(c.tar, "plim");
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), prefix + c.error) << c.name;
  }
}

}  // namespace
}  // namespace plim::update
