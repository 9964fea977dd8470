// Note states a folder may hold that no device of ours writes: values beyond the documented
// limits, tags in another form, a counter meant to stop this device's edits; and a local text
// that is not UTF-8 meeting a concurrent remote edit.
#include <sqlite3.h>

#include <cstdint>
#include <limits>

#include "sync/folder.hpp"
#include "sync/local.hpp"
#include "sync/segment.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::string device_of(store::Db& db) { return read_settings(db).value().device_id; }

// A plain segment numbered 1 from device, as another program could write it.
void forge_segment(const fs::path& shared, const std::string& device,
                   std::vector<NoteState> notes) {
  fs::create_directories(device_dir(shared, device));
  const Segment seg{device, 1, false, std::move(notes)};
  ASSERT_TRUE(write_new_file(segment_path(shared, device, 1), encode_segment(seg, nullptr)));
}

NoteState state(std::string id, Vector vector, Content content) {
  return NoteState{
      std::move(id), vector, {Version{vector, false, std::move(content), std::nullopt}}};
}

Content content(std::string body) {
  return Content{"Title", std::move(body), {}, false, 1'700'000'000'000, 1'700'000'000'000};
}

// Runs SQL on the store's file through a connection of its own, as another program would.
void raw_exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
}

// Each bad state comes in a segment of its own device beside a good one. A state beyond the
// limits is left out and the rest of its segment applied; a counter above 2^53 makes the whole
// segment unreadable, as any malformed vector does.
TEST(HostileStates, StatesBeyondTheLimitsAreLeftOut) {
  enum class Outcome { kApplied, kStateLeftOut, kSegmentSkipped };
  struct Case {
    const char* name;
    std::function<NoteState(const std::string& device, const std::string& own)> make;
    Outcome outcome;
  };
  const auto plain = [](std::string id, const std::string& device, Content c) {
    return state(std::move(id), {{device, 1}}, std::move(c));
  };
  const std::vector<Case> cases = {
      {"at every limit",
       [&](const std::string& d, const std::string&) {
         Content c = content(std::string(kMaxNoteBytes - 5, 'b'));
         c.title = "Title";
         c.created_at = kMinTimeMs;
         c.updated_at = kMaxTimeMs;
         return state(std::string(kMaxNoteIdBytes, 'i'), {{d, std::int64_t{1} << 53}}, c);
       },
       Outcome::kApplied},
      {"counter above 2^53",
       [&](const std::string& d, const std::string&) {
         return state("big", {{d, (std::int64_t{1} << 53) + 1}}, content("x"));
       },
       Outcome::kSegmentSkipped},
      {"this device's counter at INT64_MAX",
       [&](const std::string& d, const std::string& own) {
         return state("own", {{d, 1}, {own, kInt64Max}}, content("x"));
       },
       Outcome::kSegmentSkipped},
      {"empty id",
       [&](const std::string& d, const std::string&) { return plain("", d, content("x")); },
       Outcome::kStateLeftOut},
      {"id above the limit",
       [&](const std::string& d, const std::string&) {
         return plain(std::string(kMaxNoteIdBytes + 1, 'i'), d, content("x"));
       },
       Outcome::kStateLeftOut},
      {"created at INT64_MIN",
       [&](const std::string& d, const std::string&) {
         Content c = content("x");
         c.created_at = std::numeric_limits<std::int64_t>::min();
         return plain("early", d, c);
       },
       Outcome::kStateLeftOut},
      {"updated at INT64_MAX",
       [&](const std::string& d, const std::string&) {
         Content c = content("x");
         c.updated_at = kInt64Max;
         return plain("late", d, c);
       },
       Outcome::kStateLeftOut},
      {"body above the note size",
       [&](const std::string& d, const std::string&) {
         return plain("huge", d, content(std::string(kMaxNoteBytes + 1, 'b')));
       },
       Outcome::kStateLeftOut},
      {"vector naming too many devices",
       [&](const std::string&, const std::string&) {
         Vector v;
         for (std::size_t i = 0; i <= kMaxVectorDevices; ++i) {
           std::string id = std::to_string(i);
           v[std::string(32 - id.size(), 'd') + id] = 1;
         }
         return state("crowded", v, content("x"));
       },
       Outcome::kStateLeftOut},
  };
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto b = open_store(tmp / "b.db");
  round_ok(b, shared);
  const std::string own = device_of(b);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i);
    const std::string device = std::string(32 - n.size(), 'e') + n;
    const NoteState bad = c.make(device, own);
    const std::string good = "good-" + n;
    forge_segment(shared, device, {plain(good, device, content("fine")), bad});
    const RoundCounts got = round_ok(b, shared);
    const bool said = std::any_of(got.skipped.begin(), got.skipped.end(), [&](const auto& line) {
      return line.find(device) != std::string::npos;
    });
    // A state left out is said. (A whole segment that cannot be read is said once it is no
    // longer fresh: it may still be arriving.)
    if (c.outcome != Outcome::kSegmentSkipped) {
      EXPECT_EQ(said, c.outcome == Outcome::kStateLeftOut);
    }
    EXPECT_EQ(b.get(good)->has_value(), c.outcome != Outcome::kSegmentSkipped);
    EXPECT_EQ(b.get(bad.id)->has_value(), c.outcome == Outcome::kApplied);
  }
}

// Tags from the folder are stored as a local edit stores them: trimmed, lower-cased, inner
// whitespace as "-", empty ones dropped, each once.
TEST(HostileStates, RemoteTagsAreNormalised) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto b = open_store(tmp / "b.db");
  const std::string device(32, 'e');
  Content c = content("tagged");
  c.tags = {"  Mixed Case ", "", "b c", "b-c", "B-C"};
  forge_segment(shared, device, {state("tagged", {{device, 1}}, c)});
  round_ok(b, shared);
  ASSERT_TRUE(b.get("tagged")->has_value());
  EXPECT_EQ(b.get("tagged")->value().tags, (std::vector<std::string>{"b-c", "mixed-case"}));
}

// A state that puts this device's own counter at INT64_MAX would make its next local edit
// overflow the counter and leave with no vector, so that no other device ever took it.
TEST(HostileStates, ACounterAtTheLimitCannotStopThisDevicesEdits) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto id = note_with(a, "Plans", "first");
  round_ok(a, shared);
  round_ok(b, shared);
  const std::string forger(32, 'f');
  forge_segment(shared, forger,
                {state(id, {{device_of(a), 2}, {device_of(b), kInt64Max}}, content("forged"))});
  round_ok(b, shared);
  ASSERT_TRUE(b.update(id, "Plans", "edited on b", false));
  round_ok(b, shared);
  round_ok(a, shared);
  EXPECT_EQ(a.get(id)->value().body, "edited on b");
  EXPECT_EQ(notes_by_id(a), notes_by_id(b));
}

// A local text that is not UTF-8 (written by another program) meets a concurrent remote edit:
// the round applies, later saves last, and local changes are still recorded and sent.
TEST(HostileStates, LocalTextThatIsNotUtf8MergesWithARemoteEdit) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  const auto other = [&] {
    auto a = open_store(tmp / "a.db");
    const auto note = note_with(a, "Plans", "first");
    round_ok(a, shared);
    return note;
  }();
  auto b = open_store(tmp / "b.db");
  round_ok(b, shared);
  ASSERT_TRUE(b.update(other, "Plans", "edited on b", false));
  round_ok(b, shared);
  raw_exec(tmp / "a.db",
           "UPDATE notes SET body = CAST(X'6F6B20FF20E2' AS TEXT) WHERE id = '" + other + "'");

  std::string saved;
  {
    auto a = open_store(tmp / "a.db");
    auto r = run_round(a, shared, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->conflicts, 1);
    saved = note_with(a, "Saved", "after the round");
  }
  auto a = open_store(tmp / "a.db");
  ASSERT_TRUE(a.get(saved)->has_value());
  EXPECT_GE(round_ok(a, shared).sent, 1);
  round_ok(b, shared);
  ASSERT_TRUE(b.get(saved)->has_value());
  EXPECT_EQ(b.get(saved)->value().body, "after the round");
}

// What the encrypted form proves: a segment opens only as the bytes sealed for its device
// folder and number. Moved to another device, replayed under another number, cut short,
// extended or altered, it is skipped; the reader applies only the segment as written.
TEST(HostileStates, SealedSegmentsOpenOnlyAsWrittenAndWhereWritten) {
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  make_cheap_encrypted_folder(shared, "secret");
  auto a = open_store(tmp / "a.db");
  note_with(a, "Plans", "sealed");
  round_ok(a, shared, "secret");
  const std::string device = device_of(a);
  const std::string sealed = read_file(segment_path(shared, device, 1)).value();
  const std::string other(32, 'e');
  struct Case {
    const char* name;
    std::string device;
    std::int64_t seq;
    std::string bytes;
  };
  std::string flipped = sealed;
  flipped[flipped.size() / 2] ^= 1;
  const std::vector<Case> cases = {
      {"moved to another device", other, 1, sealed},
      {"replayed under a later number", device, 2, sealed},
      {"cut short", device, 3, sealed.substr(0, sealed.size() - 1)},
      {"extended", device, 4, sealed + "x"},
      {"altered", device, 5, flipped},
  };
  for (const auto& c : cases) {
    fs::create_directories(device_dir(shared, c.device));
    ASSERT_TRUE(write_new_file(segment_path(shared, c.device, c.seq), c.bytes)) << c.name;
  }
  auto b = open_store(tmp / "b.db");
  auto r = run_round(b, shared, "secret");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->received, 1);
  EXPECT_EQ(notes_by_id(b), notes_by_id(a));
  EXPECT_EQ(read_settings(b)->device_id.size(), 32u);
  EXPECT_EQ(applied_upto(b)->at(device), 1);
  EXPECT_EQ(applied_upto(b)->count(other), 0u);
}

}  // namespace
}  // namespace plim::sync::test
