// Sync and the limits of a note: a note an older version stored beyond what sync carries is named
// each round instead of vanishing on the other machines; notes beyond only a limit of one field,
// or with times outside the years, still travel; a state left out of a segment is named.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "store/note_limits.hpp"
#include "sync/folder.hpp"
#include "sync/local.hpp"
#include "sync/segment.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

void raw_exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// SQL for a text of n bytes: "b" and then spaces (SQLite's printf repeats a %c by its precision;
// spaces keep the full-text index's work small).
std::string bytes_sql(std::size_t n) {
  return "'b' || printf('%.*c', " + std::to_string(n - 1) + ", ' ')";
}

store::InNote in_note(std::string id, std::string title) {
  store::InNote n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.body = "x";
  return n;
}

bool has_line(const RoundCounts& got, const std::string& line) {
  return std::ranges::find(got.skipped, line) != got.skipped.end();
}

TEST(SyncLimits, ANoteTooLargeToSyncIsNamedEveryRoundAndTheRestTravel) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  ASSERT_TRUE(a.import_notes({in_note("plain", "Plain"), in_note("big", "Book"),
                              in_note("titled", "Titled"), in_note("late", "Late")}));
  // What an older version stored: a body beyond the note's size, a title beyond its own limit
  // (which older versions sent), a tag beyond its own limit, and a time past the year 9999.
  raw_exec(tmp / "a.db",
           "UPDATE notes SET body = " + bytes_sql(store::kMaxNoteBytes) +
               " WHERE id = 'big';"
               "UPDATE notes SET title = " +
               bytes_sql(store::kMaxTitleBytes + 1) +
               " WHERE id = 'titled';"
               "INSERT INTO tags (note_id, tag) VALUES ('titled', printf('%.*c', " +
               std::to_string(store::kMaxTagBytes + 1) +
               ", 'g'));"
               "UPDATE notes SET created_at = 9223372036854775807 WHERE id = 'late';");
  const std::string named = "note \"Book\" (big): not sent (its text is larger than 16 MiB)";
  const RoundCounts first = round_ok(a, shared);
  EXPECT_EQ(first.sent, 3);
  EXPECT_TRUE(has_line(first, named)) << ::testing::PrintToString(first.skipped);
  EXPECT_TRUE(has_line(round_ok(a, shared), named)) << "named again: it is still not sent";

  auto b = open_store(tmp / "b.db");
  const RoundCounts got = round_ok(b, shared);
  EXPECT_EQ(got.received, 3);
  EXPECT_TRUE(got.skipped.empty()) << ::testing::PrintToString(got.skipped);
  EXPECT_FALSE(b.get("big")->has_value());
  auto titled = b.get("titled");
  ASSERT_TRUE(titled && *titled);
  EXPECT_EQ((*titled)->title.size(), store::kMaxTitleBytes + 1);
  ASSERT_EQ((*titled)->tags.size(), 1u);
  EXPECT_EQ((*titled)->tags[0].size(), store::kMaxTagBytes + 1);
  auto late = b.get("late");
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->created_at, store::kMaxTimeMs);

  // The window names it too; made small enough, it travels.
  auto beyond = a.notes_beyond_limits();
  ASSERT_TRUE(beyond);
  ASSERT_EQ(beyond->size(), 1u);
  EXPECT_EQ(beyond->front().id, "big");
  ASSERT_TRUE(a.update("big", "Book", "shorter", false));
  const RoundCounts shrunk = round_ok(a, shared);
  EXPECT_FALSE(has_line(shrunk, named));
  round_ok(b, shared);
  EXPECT_TRUE(b.get("big")->has_value());
  EXPECT_TRUE(a.notes_beyond_limits()->empty());
}

// A segment from another device: a state beyond what sync carries is left out and named; one
// beyond only a limit of one field (as older versions sent) is taken whole.
TEST(SyncLimits, StatesLeftOutOfASegmentAreNamed) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto b = open_store(tmp / "b.db");
  round_ok(b, shared);
  const std::string device(32, 'e');
  const Vector v{{device, 1}};
  const auto state = [&](std::string id, Content c) {
    return NoteState{std::move(id), v, {Version{v, false, std::move(c), std::nullopt}}};
  };
  Content huge{"Huge", std::string(store::kMaxNoteBytes, 'b'), {}, false, 1, 1};
  Content wide{std::string(store::kMaxTitleBytes + 1, 't'), "x", {}, false, 1, 1};
  for (std::size_t i = 0; i <= store::kMaxTags; ++i) wide.tags.push_back("t" + std::to_string(i));
  wide.tags.push_back(std::string(store::kMaxTagBytes + 1, 'g'));
  fs::create_directories(device_dir(shared, device));
  const Segment seg{device, 1, false, {state("huge", huge), state("wide", wide)}};
  ASSERT_TRUE(write_new_file(segment_path(shared, device, 1), encode_segment(seg, nullptr)));

  const RoundCounts got = round_ok(b, shared);
  const std::string line =
      "plim-sync/devices/" + device +
      "/1.seg: note \"Huge\" (huge): left out (its text is larger than 16 MiB)";
  EXPECT_EQ(got.skipped, std::vector<std::string>{line});
  EXPECT_FALSE(b.get("huge")->has_value());
  auto kept = b.get("wide");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->tags.size(), store::kMaxTags + 2);
}

}  // namespace
}  // namespace plim::sync::test
