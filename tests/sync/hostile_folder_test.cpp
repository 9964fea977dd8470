// Whatever a shared folder holds, a round ends, writes and removes nothing outside it, keeps every
// local note, applies the good parts and says what it skipped.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "sync/folder.hpp"
#include "sync/folder_setup.hpp"
#include "sync/local.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

// Two stores on one folder, and a folder outside it that nothing may change.
struct World {
  TempDir tmp;
  fs::path shared = tmp / "shared";
  fs::path outside = tmp / "outside";
  store::Db a = open_store(tmp / "a.db");
  store::Db b = open_store(tmp / "b.db");
  // Members are set up in the order they stand here, so the ids must come after the stores they
  // are read from. tmp comes first and is therefore destroyed last, after both stores have closed.
  std::string a_id = read_settings(a)->device_id;
  std::string b_id = read_settings(b)->device_id;

  fs::path a_dir() const { return device_dir(shared, a_id); }
  fs::path b_dir() const { return device_dir(shared, b_id); }
};

bool has_title(store::Db& db, const std::string& title) {
  // The list gets a name of its own so that it outlives the loop. Looping straight over
  // db.list().value() could leave the loop reading from a temporary that is already gone.
  const auto notes = db.list().value();
  for (const auto& n : notes) {
    if (n.title == title) return true;
  }
  return false;
}

// Every entry under dir (links not followed) with its kind and bytes.
std::string snapshot(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out += fs::relative(e.path(), dir).string();
    // Links are tested first because is_regular_file() looks through a link: one to a plain file
    // would otherwise be recorded with its target's bytes and pass for a copy.
    if (e.is_symlink()) {
      out += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A folder adds just its relative name, so an empty folder created or removed also changes the
    // text.
    out += '\n';
  }
  return out;
}

// The stream is a temporary, closed at the end of the statement, so callers can resize the file or
// set its time right after. Earlier content is cut off.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file last changed an hour ago: no longer taken as still arriving.
void write_old(const fs::path& p, const std::string& bytes) {
  // The bytes go first: writing after the time was set would make the file look fresh again.
  write(p, bytes);
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Clears whatever stands at p, a whole folder included, because a link cannot be created over an
// existing entry. If p is itself a link, remove_all() takes the link and leaves its target alone.
void replace_by_link(const fs::path& p, const fs::path& target) {
  fs::remove_all(p);
  fs::create_symlink(target, p);
}

// mkfifo() fails on an existing name, so the path is cleared first; a path that does not exist is
// fine. A failed ASSERT leaves only this helper, not the test that called it.
void fifo(const fs::path& p) {
  fs::remove_all(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

// Balanced brackets: nested(3) is "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  const char* name;
  std::function<void(World&)> build;
  bool round_fails;  // the folder cannot be used at all: the round fails with the text
  bool a2_arrives;   // the other device's good segment is applied
  bool b_sends;      // this device's new note reaches the other device
  const char* said;  // in a skipped line (or the error); nullptr: nothing said of 3.seg
};

// Each case once in a plain folder and once in an encrypted one.
std::vector<std::pair<Case, std::optional<std::string>>> cases_in_both_modes(
    const std::vector<Case>& cases) {
  // Both entries of a case stay next to each other, plain first. An empty optional stands for the
  // plain folder, and the test also hands it on as the pass of the first rounds.
  std::vector<std::pair<Case, std::optional<std::string>>> out;
  for (const auto& c : cases) {
    out.emplace_back(c, std::nullopt);
    out.emplace_back(c, "hostile pass");
  }
  return out;
}

TEST(HostileFolder, RoundsEndKeepEverythingAndSayWhatTheySkipped) {
  // The flags after each build are round_fails, a2_arrives and b_sends, in that order. When build
  // runs, a has written 1.seg and 2.seg, b has written 1.seg and has applied only a's first. So
  // 3.seg is the next free number in a's folder, where a bad file does not hide a good one.
  const std::vector<Case> cases = {
      {"own segment named at the edge of int64",
       [](World& w) { write(w.b_dir() / "9223372036854775806.seg", ""); }, false, true, true,
       "9223372036854775806.seg: skipped (not a segment name)"},
      {"own empty segment at the highest number",
       [](World& w) { write(w.b_dir() / (std::to_string(kMaxSeq) + ".seg"), ""); }, false, true,
       true, "not a segment this device wrote"},
      {"this device's folder links out of the folder",
       [](World& w) { replace_by_link(w.b_dir(), w.outside); }, false, true, false,
       "a symbolic link, not a folder"},
      {"devices/ links out of the folder",
       [](World& w) { replace_by_link(sync_root(w.shared) / "devices", w.outside); }, false, false,
       false, "plim-sync/devices: skipped (a symbolic link, not a folder)"},
      {"plim-sync/ links out of the folder",
       [](World& w) { replace_by_link(sync_root(w.shared), w.outside); }, true, false, false,
       "plim-sync is a symbolic link, not a folder"},
      {"a segment is a named pipe", [](World& w) { fifo(w.a_dir() / "3.seg"); }, false, true, true,
       "3.seg: skipped (a named pipe, not a regular file)"},
      {"format.json is a named pipe", [](World& w) { fifo(format_path(w.shared)); }, true, false,
       false, "format.json: a named pipe, not a regular file"},
      {"a segment links to /dev/zero",
       [](World& w) { fs::create_symlink("/dev/zero", w.a_dir() / "3.seg"); }, false, true, true,
       "3.seg: skipped (a symbolic link, not a regular file)"},
      {"format.json links to /dev/zero",
       [](World& w) { replace_by_link(format_path(w.shared), "/dev/zero"); }, true, false, false,
       "format.json: a symbolic link"},
      {"a character device as a segment",
       [](World& w) {
         // Creating a device node usually needs privileges. The expected text stops at "skipped (a
         // " so that it fits the device and the pipe used in its place.
         if (::mknod((w.a_dir() / "3.seg").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
           fifo(w.a_dir() / "3.seg");  // not permitted here: a pipe instead
         }
       },
       false, true, true, "3.seg: skipped (a "},
      {"a sparse 6 GB segment",
       [](World& w) {
         write(w.a_dir() / "3.seg", "");
         // Growing an empty file leaves a hole, so 6442450944 bytes take up almost no disk space.
         // The shift is done in uintmax_t because the result does not fit in 32 bits.
         fs::resize_file(w.a_dir() / "3.seg", std::uintmax_t{6} << 30);
       },
       false, true, true, "3.seg: skipped (larger than the 64 MiB"},
      {"a truncated segment",
       [](World& w) {
         // The next case stores the same 40 bytes with a fresh time. Age alone decides whether the
         // cut segment is reported or passed over in silence.
         write_old(w.a_dir() / "3.seg", read_file(w.a_dir() / "2.seg")->substr(0, 40));
       },
       false, true, true, "3.seg: skipped (not a whole segment"},
      {"a truncated segment still arriving",
       [](World& w) { write(w.a_dir() / "3.seg", read_file(w.a_dir() / "2.seg")->substr(0, 40)); },
       false, true, true, nullptr},
      {"deep nesting",
       [](World& w) {
         // The brackets stand once under an unknown key and once under notes, so neither skipping
         // a value nor reading one may use a stack frame per level: 200000 of them could exhaust
         // the stack.
         write_old(w.a_dir() / "3.seg", "plim-sync segment 1 plain\n{\"format\":1,\"x\":" +
                                            nested(200000) + ",\"notes\":" + nested(200000) + "}");
         fs::path deep = w.a_dir() / "deep";
         // Together with the first "deep" this makes 101 folders inside one another, in a place
         // where segments are expected.
         for (int i = 0; i < 100; ++i) deep /= "deep";
         fs::create_directories(deep);
       },
       false, true, true, "3.seg: skipped (not a whole segment"},
      {"a device folder name that is not an id",
       [](World& w) {
         fs::create_directories(sync_root(w.shared) / "devices" / "Not-A-Device");
         // The target folder exists by now, so the copy lands inside it as 1.seg. The segment
         // itself is good, which leaves the folder's name as the reason to skip it.
         fs::copy(w.a_dir() / "1.seg", sync_root(w.shared) / "devices" / "Not-A-Device");
       },
       false, true, true, "Not-A-Device: skipped (not a device folder name)"},
      {"a device folder links out of the folder",
       [](World& w) {
         // 32 times 'e' has the form of a device id, so the entry gets past the name check and has
         // to be refused for being a link.
         fs::create_symlink(w.outside, sync_root(w.shared) / "devices" / std::string(32, 'e'));
       },
       false, true, true, "eeeeeeee: skipped (a symbolic link, not a folder)"},
      {"a hundred and fifty stray files",
       [](World& w) {
         // The expected text begins and ends with a newline, so the count must be a line of its
         // own that follows at least one other skipped line.
         for (int i = 0; i < 150; ++i) write(w.a_dir() / ("stray-" + std::to_string(i)), "x");
       },
       false, true, true, "\nand 51 more parts of the folder skipped\n"},
      {"another device's segments withheld",
       [](World& w) {
         // b has applied 1.seg but has yet to see 2.seg. With both gone A2 cannot arrive, while A1
         // must stay in b.
         fs::remove(w.a_dir() / "1.seg");
         fs::remove(w.a_dir() / "2.seg");
       },
       false, false, true, "1.seg: missing (applied here before"},
      {"this device's newest segment removed", [](World& w) { fs::remove(w.b_dir() / "1.seg"); },
       false, true, true, "1.seg: missing (this device's newest segment"},
      {"a segment missing before later ones",
       [](World& w) {
         note_with(w.a, "A3", "third");
         round_ok(w.a, w.shared);
         // A3 went out as 3.seg, so removing 2.seg leaves a gap between the applied 1.seg and a
         // later segment.
         fs::remove(w.a_dir() / "2.seg");
         // 3.seg is aged in place, its bytes untouched, so that it no longer counts as still
         // arriving.
         fs::last_write_time(w.a_dir() / "3.seg",
                             fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       false, false, true, "2.seg: missing while later segments"},
  };
  for (const auto& [c, pass] : cases_in_both_modes(cases)) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(pass ? "encrypted folder" : "plain folder");
    // Each case and mode starts from new stores and folders, since build damages them for good.
    World w;
    fs::create_directories(w.shared);
    // This has to come before the first round, so that both stores join a folder that is already
    // encrypted.
    if (pass) make_cheap_encrypted_folder(w.shared, *pass);
    fs::create_directories(w.outside / "sub");
    // These carry the names a round reads, writes and removes in a device folder. A round that
    // followed a link here would find them and change the snapshot.
    for (int i = 1; i <= 5; ++i) write(w.outside / (std::to_string(i) + ".seg"), "outside");
    write(w.outside / "sub" / "keep.txt", "keep");
    note_with(w.a, "A1", "first");
    round_ok(w.a, w.shared, pass);  // later rounds use the kept key
    note_with(w.b, "B1", "mine");
    round_ok(w.b, w.shared, pass);
    // Sent after b's last round, so A2 is still waiting in 2.seg when the folder is damaged.
    note_with(w.a, "A2", "second");
    round_ok(w.a, w.shared);
    // Taken before build, which may point links at this folder but must not change anything in it.
    const std::string outside_before = snapshot(w.outside);

    c.build(w);
    // Written after the damage, so B2 can only leave through a round that meets it.
    note_with(w.b, "B2", "mine too");
    // Compacting after two segments: a round that followed a link would also remove there.
    auto r = run_round_with(w.b, w.shared, std::nullopt, RoundOptions{2});
    std::string said;
    if (c.round_fails) {
      ASSERT_FALSE(r.has_value());
      said = r.error().message;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      for (const auto& line : r->skipped) said += line + "\n";
      // A second round on the same damaged folder shows that the first left b able to go on. B3
      // did not exist during the first, so its arrival at a proves the later round sent it.
      note_with(w.b, "B3", "sent by a later round");
      auto again = run_round_with(w.b, w.shared, std::nullopt, RoundOptions{2});
      ASSERT_TRUE(again.has_value()) << again.error().message;
    }
    if (c.said != nullptr) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.find("3.seg"), std::string::npos) << said;
    }
    // Checked after both of b's rounds, and also where the round failed.
    EXPECT_EQ(snapshot(w.outside), outside_before);
    // A1 and B1 were in b before the damage and B2 is its own unsent note. All three must survive
    // even a round that fails.
    for (const char* title : {"A1", "B1", "B2"}) EXPECT_TRUE(has_title(w.b, title)) << title;
    if (!c.round_fails) {
      EXPECT_TRUE(has_title(w.b, "B3"));
    }
    EXPECT_EQ(has_title(w.b, "A2"), c.a2_arrives);
    if (!c.round_fails) {
      // a now reads the same damaged folder, its own bad 3.seg included, and must finish too.
      // Where b's device folder is a link, neither B2 nor B3 may reach it, though b keeps both.
      auto r_a = run_round(w.a, w.shared, std::nullopt);
      ASSERT_TRUE(r_a.has_value()) << r_a.error().message;
      EXPECT_EQ(has_title(w.a, "B2"), c.b_sends);
      EXPECT_EQ(has_title(w.a, "B3"), c.b_sends);
    }
  }
}

// Choosing a folder reads its format.json on the window's thread: whatever is there, the answer
// comes at once.
TEST(HostileFolder, ChoosingAFolderNeverWaitsOnItsFormat) {
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> build;
    const char* said;
  };
  const std::vector<Kind> kinds = {
      {"a named pipe", [](const fs::path& p) { fifo(p); }, "a named pipe, not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "a symbolic link, not a regular file"},
      {"a sparse file of 1 GB",
       [](const fs::path& p) {
         write(p, "");
         // 1073741824 bytes, nearly all of them a hole, against a limit of 65536.
         fs::resize_file(p, std::uintmax_t{1} << 30);
       },
       "larger than the 65536 bytes this program reads"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    TempDir tmp;
    // Only the folder is made here. format.json is left to build, because create_symlink() fails
    // when the name is taken.
    fs::create_directories(tmp / "plim-sync");
    k.build(format_path(tmp.path()));
    // No time limit is set: opening a pipe that has no writer for a plain read would block, so a
    // mistake here shows as a test that hangs, not one that fails.
    auto kind = folder_kind(tmp.path());
    ASSERT_FALSE(kind.has_value());
    EXPECT_NE(kind.error().message.find(k.said), std::string::npos) << kind.error().message;
  }
}

// What a round creates is private to the user.
TEST(HostileFolder, CreatedFoldersAndFilesArePrivate) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  // Gives the round something to send; without a note there might be no first segment to check
  // below.
  note_with(a, "x", "y");
  round_ok(a, tmp / "shared");
  const std::string id = read_settings(a)->device_id;
  for (const auto& p : {sync_root(tmp / "shared"), sync_root(tmp / "shared") / "devices",
                        device_dir(tmp / "shared", id)}) {
    // The mask drops the set-user, set-group and sticky bits, which a folder may inherit from its
    // parent, and compares only the rwx bits with 0700.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
  for (const auto& p : {format_path(tmp / "shared"), segment_path(tmp / "shared", id, 1)}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << p;
  }
}

// Key-derivation limits above those this program writes are refused before deriving, when the
// folder is chosen and when a round joins it.
TEST(HostileFolder, KeyLimitsAboveWhatThisProgramWritesAreRefused) {
  struct Limits {
    std::uint64_t opslimit;
    std::uint64_t memlimit;
  };
  // The first two ask for little memory, so opslimit must be what refuses them. The third has
  // opslimit 1 and a memlimit of 268435457, one byte above 256 MiB, so there it must be the
  // memory.
  for (const Limits l :
       {Limits{4294967295u, 8192}, Limits{4, 8192}, Limits{1, (std::uint64_t{256} << 20) + 1}}) {
    SCOPED_TRACE(l.opslimit);
    TempDir tmp;
    fs::create_directories(tmp / "shared" / "plim-sync");
    // Starts from parameters this program would write itself, so that the two limits are the only
    // unusual values.
    KdfParams p = new_kdf_params();
    p.opslimit = l.opslimit;
    p.memlimit = l.memlimit;
    write(format_path(tmp / "shared"), format_text(Format{Encryption{p, std::string(64, '0')}}));
    auto a = open_store(tmp / "a.db");
    auto r = run_round(a, tmp / "shared", "secret");
    ASSERT_FALSE(r.has_value());
    // A round can fail for other reasons, so the text is checked to show that the limits were the
    // cause.
    EXPECT_NE(r.error().message.find("key parameters ask for more than this program allows"),
              std::string::npos)
        << r.error().message;
    // The refusal has to come before the round creates anything in the folder.
    EXPECT_FALSE(fs::exists(sync_root(tmp / "shared") / "devices"));
  }
}

}  // namespace
}  // namespace plim::sync::test
