// The list held in parts: let go when the page moves on or stops taking parts.
#include "host/note_list_parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.hpp"

namespace plim::host {
namespace {

using namespace std::chrono_literals;

class NoteListPartsTest : public ::testing::Test {
 protected:
  NoteListPartsTest() {
    EXPECT_TRUE(db_.import_json(R"([{"title":"a"},{"title":"b"},{"title":"c"}])"));
  }
  testing::TempDir dir_;
  store::Db db_ = store::Db::open(dir_ / "plim.db").value();
};

// Waits (up to 10 s) until the parts hold no list.
bool let_go(NoteListParts& parts) {
  for (int i = 0; i < 1000 && parts.holds_a_list(); ++i) std::this_thread::sleep_for(10ms);
  return !parts.holds_a_list();
}

TEST_F(NoteListPartsTest, AListThePageStopsTakingIsLetGo) {
  NoteListParts parts(200ms);
  ASSERT_EQ(parts.begin(db_, 1).value(), R"({"list":1,"parts":3})");
  ASSERT_TRUE(parts.take(1, 0));
  EXPECT_TRUE(let_go(parts));
  EXPECT_EQ(parts.take(1, 1).error(),
            "note list 1 is not held (a newer one replaced it, or its part 1 was taken)");

  // A list taken whole is let go with its last part.
  ASSERT_EQ(parts.begin(db_, 2).value(), R"({"list":2,"parts":2})");
  EXPECT_TRUE(parts.take(2, 1));
  EXPECT_TRUE(parts.take(2, 0));
  EXPECT_FALSE(parts.holds_a_list());
}

TEST_F(NoteListPartsTest, ANewListLetsGoOfTheOldOne) {
  NoteListParts parts;
  ASSERT_TRUE(parts.begin(db_, 1));
  ASSERT_TRUE(parts.take(1, 0));
  ASSERT_TRUE(parts.begin(db_, 2));
  EXPECT_FALSE(parts.take(1, 1));
  EXPECT_TRUE(parts.take(2, 0));
}

}  // namespace
}  // namespace plim::host
