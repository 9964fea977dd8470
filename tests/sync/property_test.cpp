// Randomized: three devices, each with its own copy of the shared folder, and a stand-in for the
// sync engine that delivers segment files late, out of order, in pieces and more than once.
// Notes have several lines; edits change one line (concurrent edits of different lines merge)
// or all of them (and so clash). Whatever happens, all devices end with the same notes, and
// every text that no later change superseded is still on every device: its new line in the note
// (merged) or its whole text as the note or its conflict copy, unless a user changed or deleted
// the conflict copy that held it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "sync/folder.hpp"
#include "sync/local.hpp"
#include "sync/merge.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

struct Event {
  std::string note;
  Vector vector;
  bool deleted;
  std::string title;
  std::string body;
  std::string token;  // the text this change wrote into the body; empty: none
  std::string tag;    // the tag this change added; empty: none
};

constexpr int kLines = 6;

std::string lines_of(const std::string& text) {
  std::string body;
  for (int i = 0; i < kLines; ++i) body += "line " + std::to_string(i) + " " + text + "\n";
  return body;
}

// The body with one of its lines (or its end, when it has none) replaced by `line`.
std::string with_line(const std::string& body, int pick, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    lines.push_back(body.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? body.size() : end + 1;
  }
  if (lines.empty()) lines.emplace_back();
  lines[static_cast<std::size_t>(pick) % lines.size()] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Device {
  store::Db db;
  fs::path folder;
  std::string id;
};

Vector clock_of(store::Db& db, const std::string& note) {
  Vector v;
  auto records = db.all_sync_records();
  EXPECT_TRUE(records.has_value());
  for (const auto& r : records->records) {
    if (r.id == note) v = vector_from_json(nlohmann::json::parse(r.clock->vector)).value();
  }
  return v;
}

std::string device_id(store::Db& db) { return db.sync_settings().value().device_id; }

// Every note's replicated state as JSON, by id: its vector and its live versions with their
// bases (or a deletion). Which deletions a state keeps beside a live version may differ between
// devices (two concurrent deletions become one on a device that saw both before the edit that
// superseded one of them); they are never shown, merged or copied.
std::map<std::string, std::string> states_by_id(store::Db& db) {
  std::map<std::string, std::string> out;
  Pending every = every_state(db).value();
  for (auto& s : every.states) {
    const bool live = std::any_of(s.versions.begin(), s.versions.end(),
                                  [](const Version& v) { return !v.deleted; });
    if (live) std::erase_if(s.versions, [](const Version& v) { return v.deleted; });
    if (!live) s.versions.clear();
    out[s.id] = to_json(s).dump(1);
  }
  return out;
}

class World {
 public:
  World(const TempDir& tmp, std::uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 3; ++i) {
      const fs::path folder = tmp / ("replica" + std::to_string(i));
      fs::create_directories(folder);
      auto db = open_store(tmp / ("d" + std::to_string(i) + ".db"));
      std::string id = device_id(db);
      devices_.push_back(Device{std::move(db), folder, std::move(id)});
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void step() {
    const int device = pick(3);
    act(device, pick(10));
  }

  // Operation op (0-9) on a device: 0 creates a note (so does any on a device with none), 1-2
  // change one line of one (and sometimes its title), 3 rewrites one whole, 4 tags one, 5 deletes
  // one, 6 duplicates one, 7 runs a round, 8-9 deliver some segment files. Which note, line,
  // text and files are the generator's choice.
  void act(int device, int op) {
    Device& d = devices_[device];
    const auto notes = d.db.list().value();
    const std::string text = "text-" + std::to_string(serial_++);
    if (op == 0 || notes.empty()) {
      auto n = d.db.create().value();
      record(d, n.id, "");
      d.db.update(n.id, "title " + text, lines_of(text), pick(4) == 0).value();
      record(d, n.id, text);
    } else if (op <= 2) {
      const auto& n = notes[pick(static_cast<int>(notes.size()))];
      discard_if_copy(n);
      d.db.update(n.id, pick(4) ? n.title : "title " + text,
                  with_line(n.body, pick(kLines), "edit " + text), n.pinned)
          .value();
      record(d, n.id, text);
    } else if (op == 3) {
      const auto& n = notes[pick(static_cast<int>(notes.size()))];
      discard_if_copy(n);
      d.db.update(n.id, pick(2) ? n.title : "title " + text, lines_of(text), n.pinned).value();
      record(d, n.id, text);
    } else if (op == 4) {
      const auto& n = notes[pick(static_cast<int>(notes.size()))];
      const std::string tag = "tag" + std::to_string(pick(4));
      d.db.add_tag(n.id, tag).value();
      record(d, n.id, "", tag);
    } else if (op == 5) {
      const auto& n = notes[pick(static_cast<int>(notes.size()))];
      discard_if_copy(n);
      d.db.delete_note(n.id).value();
      record(d, n.id, "");
    } else if (op == 6) {
      const auto& n = notes[pick(static_cast<int>(notes.size()))];
      auto copy = d.db.duplicate(n.id).value();
      record(d, copy.id, "");
    } else if (op == 7) {
      merged_ += round_ok(d.db, d.folder).merged;
    } else {
      deliver_some();
    }
  }

  // Copies segment files between replicas: a random choice of them, in random order, some only
  // in part (completed by a later delivery), some again.
  void deliver_some() {
    auto files = all_segments();
    std::shuffle(files.begin(), files.end(), rng_);
    files.resize(std::min<std::size_t>(files.size(), 1 + pick(4)));
    for (const auto& [from, rel] : files) {
      const int to = pick(3);
      if (to == from) continue;
      const std::string bytes = read_file(devices_[from].folder / rel).value();
      const fs::path dst = devices_[to].folder / rel;
      fs::create_directories(dst.parent_path());
      const std::size_t len = pick(3) == 0 ? bytes.size() / 2 : bytes.size();
      std::ofstream(dst, std::ios::binary | std::ios::trunc) << bytes.substr(0, len);
    }
  }

  void deliver_all() {
    for (const auto& [from, rel] : all_segments()) {
      const std::string bytes = read_file(devices_[from].folder / rel).value();
      for (int to = 0; to < 3; ++to) {
        if (to == from) continue;
        fs::create_directories((devices_[to].folder / rel).parent_path());
        std::ofstream(devices_[to].folder / rel, std::ios::binary | std::ios::trunc) << bytes;
      }
    }
  }

  // Full deliveries and rounds until a pass sends and receives nothing anywhere. Each pass
  // delivers before its rounds, so a quiet pass has read every segment there is.
  int settle() {
    for (int pass = 0; pass < 8; ++pass) {
      deliver_all();
      int moved = 0;
      for (auto& d : devices_) {
        const auto r = round_ok(d.db, d.folder);
        moved += r.sent + r.received;
        merged_ += r.merged;
      }
      if (moved == 0) return pass;
    }
    return -1;
  }

  void check() {
    const std::string first = notes_by_id(devices_[0].db);
    for (auto& d : devices_) EXPECT_EQ(notes_by_id(d.db), first);
    // The replicated states too (vectors, versions and their bases), not only what they show.
    const auto first_states = states_by_id(devices_[0].db);
    for (auto& d : devices_) {
      const auto states = states_by_id(d.db);
      EXPECT_EQ(states.size(), first_states.size());
      for (const auto& [id, state] : states) {
        EXPECT_EQ(state, first_states.contains(id) ? first_states.at(id) : "") << id;
      }
    }
    const auto notes = devices_[0].db.list().value();
    int required = 0;
    for (const auto& e : events_) {
      if (e.deleted || superseded(e) || discarded(e)) continue;
      ++required;
      // Its whole text kept (as the note or a conflict copy), or its change merged into the
      // note: the line it wrote, or the tag it added.
      const bool found = std::any_of(notes.begin(), notes.end(), [&](const store::Note& n) {
        const bool whole = n.body == e.body &&
                           (n.title == e.title || n.title.starts_with(e.title + " (conflict "));
        if (!e.tag.empty()) {
          return (whole || n.id == e.note) && std::ranges::find(n.tags, e.tag) != n.tags.end();
        }
        const bool merged =
            !e.token.empty() && n.id == e.note && n.body.find(e.token + "\n") != std::string::npos;
        return whole || merged;
      });
      EXPECT_TRUE(found) << "lost: " << e.title << " / " << e.body;
    }
    EXPECT_GT(required, 0);
  }

  int merged() const { return merged_; }

 private:
  void record(Device& d, const std::string& note, const std::string& token,
              const std::string& tag = "") {
    auto n = d.db.get(note).value();
    events_.push_back(Event{note, clock_of(d.db, note), !n.has_value(), n ? n->title : "",
                            n ? n->body : "", token, tag});
  }

  bool discarded(const Event& e) const {
    return discarded_.contains(e.body) ||
           (!e.token.empty() &&
            std::any_of(discarded_.begin(), discarded_.end(), [&](const std::string& body) {
              return body.find(e.token + "\n") != std::string::npos;
            }));
  }

  // A user who edits or deletes a conflict copy has seen its text and let it go.
  void discard_if_copy(const store::Note& n) {
    if (n.title.find(" (conflict ") != std::string::npos) discarded_.insert(n.body);
  }

  bool superseded(const Event& e) const {
    return std::any_of(events_.begin(), events_.end(), [&](const Event& o) {
      return o.note == e.note && covered_by(e.vector, o.vector) && e.vector != o.vector;
    });
  }

  std::vector<std::pair<int, fs::path>> all_segments() {
    std::vector<std::pair<int, fs::path>> out;
    for (int i = 0; i < 3; ++i) {
      const auto& d = devices_[i];
      for (const auto seq : list_segments(d.folder, d.id)) {
        out.emplace_back(i, fs::relative(segment_path(d.folder, d.id, seq), d.folder));
      }
    }
    return out;
  }

  std::mt19937_64 rng_;
  std::vector<Device> devices_;
  std::vector<Event> events_;
  std::set<std::string> discarded_;  // bodies of conflict copies users changed or deleted
  int serial_ = 0;
  int merged_ = 0;  // notes merged without a copy, over all rounds
};

TEST(SyncProperty, RandomHistoriesConvergeAndLoseNoText) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("PLIM_SYNC_SEED")) seed = std::strtoull(s, nullptr, 10);
  constexpr int kWorlds = 12;
  constexpr int kSteps = 150;
  std::cout << "seed " << seed << " (set PLIM_SYNC_SEED to repeat): " << kWorlds << " histories of "
            << kSteps << " steps\n";
  int merged = 0;
  for (int w = 0; w < kWorlds; ++w) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", history " + std::to_string(w));
    TempDir tmp;
    World world(tmp, seed + static_cast<std::uint64_t>(w));
    for (int i = 0; i < kSteps; ++i) world.step();
    EXPECT_GE(world.settle(), 0) << "no quiet pass";
    world.check();
    merged += world.merged();
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << merged << " notes merged without a copy\n";
  EXPECT_GT(merged, 0) << "no history merged concurrent edits";
}

// The shortest history that once ended the random one wrongly: its last round sent everything,
// so the first pass of settling sent and received nothing, yet the segment that round wrote was
// not delivered to anyone.
TEST(SyncProperty, SettlingReadsTheSegmentsOfTheLastRounds) {
  TempDir tmp;
  World world(tmp, 1);
  world.act(0, 0);  // a new note on device 0
  world.act(0, 7);  // a round of device 0 sends it
  EXPECT_GE(world.settle(), 0) << "no quiet pass";
  world.check();
}

}  // namespace
}  // namespace plim::sync::test
