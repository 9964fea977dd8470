// A device compacting its folder: readers that had read some, or none, of the removed segments
// converge from the one that replaces them, and a reader racing the removal applies whole
// segments only.
#include <atomic>
#include <thread>

#include "sync/folder.hpp"
#include "sync/local.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

constexpr RoundOptions kSmall{3};  // compacts once a folder holds more than three segments

struct Mode {
  const char* name;
  std::optional<std::string> passphrase;
};

TEST(Compaction, ReadersOfSomeOrNoneOfTheOldSegmentsConverge) {
  for (const Mode& mode : {Mode{"plain", std::nullopt}, Mode{"encrypted", "compact pass"}}) {
    SCOPED_TRACE(mode.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    fs::create_directories(shared);
    if (mode.passphrase) make_cheap_encrypted_folder(shared, *mode.passphrase);
    auto a = open_store(tmp / "a.db");
    auto partial = open_store(tmp / "partial.db");
    auto fresh = open_store(tmp / "fresh.db");
    const auto round = [&](store::Db& db) {
      auto r = run_round_with(db, shared, mode.passphrase, kSmall);
      EXPECT_TRUE(r.has_value()) << r.error().message;
    };
    const std::string device = read_settings(a)->device_id;

    const auto gone = note_with(a, "Gone later", "deleted after the partial reader read it");
    round(a);
    const auto kept = note_with(a, "Kept", "first");
    round(a);
    round(partial);                                            // has read segments 1 and 2
    ASSERT_TRUE(partial.update(kept, "Kept", "first", true));  // its own change, pinned
    round(partial);

    ASSERT_TRUE(a.delete_note(gone));
    round(a);  // 3; a takes partial's change
    EXPECT_TRUE(a.get(kept).value()->pinned);
    ASSERT_TRUE(a.update(kept, "Kept", "second", false));
    round(a);  // 4, then 5 replaces 1 to 4
    EXPECT_EQ(list_segments(shared, device), (std::vector<std::int64_t>{5}));
    const auto later = note_with(a, "Later", "made after a compaction");
    round(a);  // 6
    ASSERT_TRUE(a.add_tag(later, "Tagged"));
    round(a);  // 7
    ASSERT_TRUE(a.update(later, "Later", "edited", false));
    round(a);  // 8, then 9 replaces 5 to 8
    EXPECT_EQ(list_segments(shared, device), (std::vector<std::int64_t>{9}));

    round(partial);
    round(fresh);
    round(a);
    EXPECT_EQ(notes_by_id(partial), notes_by_id(a));
    EXPECT_EQ(notes_by_id(fresh), notes_by_id(a));
    EXPECT_FALSE(partial.get(gone)->has_value());  // the deletion travelled in the new segment
    EXPECT_EQ(fresh.get(kept).value()->body, "second");
    EXPECT_EQ(fresh.get(later).value()->body, "edited");
    // Compaction removes only the device's own segments.
    EXPECT_FALSE(list_segments(shared, read_settings(partial)->device_id).empty());
    for (auto* db : {&a, &partial, &fresh}) {
      auto r = run_round_with(*db, shared, mode.passphrase, kSmall);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ((std::tuple{r->sent, r->received, r->conflicts}), (std::tuple{0, 0, 0}));
    }
  }
}

// The moment of a race, held still: the reader listed the writer's old segments, two of them
// were removed before it read them and the replacing one was not listed yet. It applies the
// segment it read whole, does not count the missing ones as applied, and converges once it
// lists the replacing segment.
TEST(Compaction, ReaderThatFindsListedSegmentsRemovedCatchesUpLater) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto writer = open_store(tmp / "writer.db");
  auto reader = open_store(tmp / "reader.db");
  const std::string device = read_settings(writer)->device_id;
  round_ok(reader, shared);  // the reader knows the folder, nothing of the writer yet
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(
        note_with(writer, "Note " + std::to_string(i), "in segment " + std::to_string(i)));
    ASSERT_TRUE(run_round(writer, shared, std::nullopt));
  }
  const fs::path dir = device_dir(shared, device);
  fs::copy(dir, tmp / "listed");  // segments 1 to 3, as the reader listed them
  ASSERT_TRUE(writer.update(ids[0], "Note 0", "changed", false));
  ASSERT_TRUE(run_round_with(writer, shared, std::nullopt, kSmall));  // 4, then 5 replaces 1 to 4
  ASSERT_EQ(list_segments(shared, device), (std::vector<std::int64_t>{5}));

  fs::rename(dir, tmp / "now");
  fs::rename(tmp / "listed", dir);
  fs::remove(segment_path(shared, device, 1));
  fs::remove(segment_path(shared, device, 2));
  auto r = round_ok(reader, shared);
  EXPECT_EQ(r.received, 1);  // segment 3, whole
  EXPECT_EQ(reader.list()->size(), 1u);
  EXPECT_EQ(applied_upto(reader)->count(device), 0u);  // 1 and 2 are still to be read

  fs::remove_all(dir);
  fs::rename(tmp / "now", dir);
  r = round_ok(reader, shared);
  EXPECT_EQ(r.received, 2);
  EXPECT_EQ(notes_by_id(reader), notes_by_id(writer));
  EXPECT_EQ(applied_upto(reader)->at(device), 5);
}

// A state larger than one segment may hold goes out as several consecutive segments, the last
// marked full: a reader that read none of the older ones takes them all, and one that misses a
// part applies what it read but does not count the batch as applied until it has every part.
TEST(Compaction, FullStateInSeveralSegments) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto writer = open_store(tmp / "writer.db");
  auto fresh = open_store(tmp / "fresh.db");
  auto partial = open_store(tmp / "partial.db");
  const std::string device = read_settings(writer)->device_id;
  const RoundOptions small{3, 4096};  // about three notes a segment
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(note_with(writer, "Note " + std::to_string(i), std::string(1000, 'a' + i)));
  }
  ASSERT_TRUE(run_round_with(writer, shared, std::nullopt, small));
  const auto first = list_segments(shared, device);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first.front(), 1);
  for (const auto seq : first) EXPECT_LE(fs::file_size(segment_path(shared, device, seq)), 4096u);
  EXPECT_EQ(round_ok(fresh, shared).received, 12);
  EXPECT_EQ(notes_by_id(fresh), notes_by_id(writer));

  // One more segment, then a compaction replaces them all with a new batch.
  ASSERT_TRUE(writer.update(ids[0], "Note 0", "changed", false));
  ASSERT_TRUE(run_round_with(writer, shared, std::nullopt, small));
  const auto batch = list_segments(shared, device);
  ASSERT_GE(batch.size(), 4u);
  ASSERT_GT(batch.front(), first.back() + 1);

  // The partial reader, which had read nothing, misses the batch's second part for a while.
  const fs::path held = tmp / "held.seg";
  fs::rename(segment_path(shared, device, batch[1]), held);
  round_ok(partial, shared);
  EXPECT_LT(partial.list()->size(), 12u);
  EXPECT_EQ(applied_upto(partial)->count(device), 0u);
  fs::rename(held, segment_path(shared, device, batch[1]));
  round_ok(partial, shared);
  EXPECT_EQ(notes_by_id(partial), notes_by_id(writer));
  EXPECT_EQ(applied_upto(partial)->at(device), batch.back());
  round_ok(fresh, shared);
  EXPECT_EQ(notes_by_id(fresh), notes_by_id(writer));
}

// The writer changes two notes together in every round and compacts every other round, while
// the reader runs rounds of its own: whatever it lists and then finds removed, it never shows
// one note of a segment without the other.
TEST(Compaction, ReaderRacingRemovalAppliesWholeSegmentsOnly) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto writer = open_store(tmp / "writer.db");
  auto reader = open_store(tmp / "reader.db");
  const auto x = note_with(writer, "X", "v0");
  const auto y = note_with(writer, "Y", "v0");
  ASSERT_TRUE(run_round(writer, shared, std::nullopt));

  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::thread write([&] {
    for (int i = 1; i <= kRounds; ++i) {
      const std::string v = "v" + std::to_string(i);
      if (!writer.update(x, "X", v, false) || !writer.update(y, "Y", v, false)) break;
      if (!run_round_with(writer, shared, std::nullopt, RoundOptions{2})) break;
    }
    done = true;
  });
  int rounds = 0;
  while (!done) {
    auto r = run_round(reader, shared, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ++rounds;
    const auto nx = reader.get(x).value();
    const auto ny = reader.get(y).value();
    ASSERT_EQ(nx.has_value(), ny.has_value());
    if (nx) {
      ASSERT_EQ(nx->body, ny->body) << "after reader round " << rounds;
    }
  }
  write.join();
  ASSERT_TRUE(run_round(reader, shared, std::nullopt));
  EXPECT_EQ(reader.get(x).value()->body, "v" + std::to_string(kRounds));
  EXPECT_EQ(notes_by_id(reader), notes_by_id(writer));
  EXPECT_LE(list_segments(shared, read_settings(writer)->device_id).size(), 2u);
}

}  // namespace
}  // namespace plim::sync::test
