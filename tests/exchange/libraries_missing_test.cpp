// Imports where libarchive and nettle cannot be loaded: a Keep .zip or an Evernote export is
// refused with the reason and the store left as it was; a Keep Takeout folder needs neither.
// Built with the loaders told to open libraries that do not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/import_path.hpp"
#include "exchange_fixture.hpp"
#include "zip_writer.hpp"

namespace plim::exchange::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKeepNote[] =
    R"({"title":"Milk","textContent":"buy","isPinned":false,"userEditedTimestampUsec":1})";

using LibrariesMissing = ExchangeTest;

TEST_F(LibrariesMissing, OnlyTheReadersThatNeedThemAreRefused) {
  const fs::path zip = temp() / "takeout.zip";
  ASSERT_TRUE(write_zip(zip, {{"Takeout/Keep/Milk.json", kKeepNote}}));
  const fs::path folder = temp() / "Takeout";
  fs::create_directories(folder / "Keep");
  std::ofstream(folder / "Keep" / "Milk.json") << kKeepNote;
  const fs::path enex = fs::path(PLIM_EXCHANGE_SAMPLES) / "sample.enex";

  struct Case {
    const char* name;
    fs::path input;
    std::string error;  // what the refusal starts with; empty: imported
    const char* library;
  } cases[] = {
      {"Keep .zip", zip, zip.string() + ": cannot read zip archives: ", "libplim-no-such-archive"},
      {"Evernote export", enex, enex.string() + ": cannot read Evernote exports: ",
       "libplim-no-such-nettle"},
      {"Keep folder", folder, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = other_db((std::string(c.name) + ".db").c_str());
    auto done = import_path(store, c.input);
    auto notes = store.list();
    ASSERT_TRUE(notes) << notes.error().message;
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(done->added, 1);
      EXPECT_EQ(notes->size(), 1u);
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with(c.error)) << done.error().message;
    EXPECT_NE(done.error().message.find(c.library), std::string::npos) << done.error().message;
    EXPECT_TRUE(notes->empty());
  }
}

}  // namespace
}  // namespace plim::exchange::test
