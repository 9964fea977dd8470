// The "updater" extension end to end: a loopback HTTP server, packages published with the release
// tool and signed with keys made by minisign, and a temporary installed program.
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace plim::update {
namespace {

using namespace test;
using json = nlohmann::json;

constexpr const char* kOldProgram = "#!/bin/sh\necho 1.2.1 > \"$1\"\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho 1.3.0 > \"$1\"\n";

struct Result {
  std::vector<json> progress;
  shell::Extension::Answer answer;
  bool progress_after_reply = false;
};

// Calls an operation and waits for its reply.
Result call(shell::Extension& ext, std::string_view op, const json& args) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Result result;
  };
  auto s = std::make_shared<State>();
  ext.call(
      op, args,
      [s](json message) {
        std::lock_guard lock(s->mutex);
        if (s->done) s->result.progress_after_reply = true;
        s->result.progress.push_back(std::move(message));
      },
      [s](shell::Extension::Answer answer) {
        std::lock_guard lock(s->mutex);
        s->result.answer = std::move(answer);
        s->done = true;
        s->cv.notify_all();
      });
  std::unique_lock lock(s->mutex);
  // A guard against a hang, not a timing requirement.
  if (!s->cv.wait_for(lock, std::chrono::minutes(2), [&] { return s->done; }))
    ADD_FAILURE() << "no reply to " << op;
  return s->result;
}

// Every file under `dir` with its contents and permission bits.
std::map<std::string, std::pair<std::string, fs::perms>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::perms>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).string();
    files[rel] = {e.is_regular_file() ? read_file(e.path()) : "<dir>", e.status().permissions()};
  }
  return files;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    fs::create_directory(srv());
    key_ = new KeyPair(make_keypair(root_->path(), "main"));
    other_ = new KeyPair(make_keypair(root_->path(), "other"));
    server_ = new Server(srv());
    publish("v130", "1.3.0", *key_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_;
    delete key_;
    delete root_;
  }

  void SetUp() override { program_ = make_program(app_.path()); }

  static fs::path srv() { return root_->path() / "srv"; }
  static std::string package_name(const std::string& version) {
    return "plim-" + version + "-linux-x86_64.tar.gz";
  }

  // Publishes `program` as `version` with the release tool into srv/<name>/.
  static void publish(const std::string& name, const std::string& version, const KeyPair& key,
                      const std::string& program = kNewProgram,
                      const std::string& platform = "linux-x86_64") {
    fs::path source = root_->path() / ("program-" + name);
    write_file(source, program);
    int rc = run({PLIM_PYTHON, PLIM_RELEASE_TOOL, "--program", source, "--version", version,
                  "--key", key.secret_file, "--base-url", server_->url(name), "--out", srv() / name,
                  "--notes", "Faster search", "--pub-date", "2026-12-01T10:00:00Z", "--platform",
                  platform, "--allow-loopback-http"},
                 root_->path() / "release.log");
    ASSERT_EQ(rc, 0) << read_file(root_->path() / "release.log");
  }
  static json manifest(const std::string& name) {
    return json::parse(read_file(srv() / name / "latest.json"));
  }
  static void save_manifest(const std::string& name, const json& m) {
    fs::create_directories(srv() / name);
    write_file(srv() / name / "latest.json", m.dump());
  }
  static fs::path make_program(const fs::path& dir) {
    fs::path program = dir / "plim";
    write_file(program, kOldProgram);
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  Settings settings(const std::string& manifest_name) {
    Settings s;
    s.endpoint = server_->url(manifest_name + "/latest.json");
    s.pubkey_base64 = key_->public_base64;
    s.current_version = "1.2.1";
    s.platform = "linux-x86_64";
    s.program = program_;
    s.allow_loopback_http = true;
    s.restart = [n = restarts_] { ++*n; };
    return s;
  }

  static TempDir* root_;
  static KeyPair* key_;
  static KeyPair* other_;
  static Server* server_;
  TempDir app_;
  fs::path program_;
  std::shared_ptr<std::atomic<int>> restarts_ = std::make_shared<std::atomic<int>>(0);
};
TempDir* Updater::root_ = nullptr;
KeyPair* Updater::key_ = nullptr;
KeyPair* Updater::other_ = nullptr;
Server* Updater::server_ = nullptr;

TEST_F(Updater, CheckAnswersByVersionOrder) {
  const json base = manifest("v130");
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    const char* offered;  // the version offered, or nullptr for "up to date"
  } cases[] = {
      {"newer", [](json&) {}, "1.3.0"},
      {"same", [](json& m) { m["version"] = "1.2.1"; }, nullptr},
      {"older", [](json& m) { m["version"] = "1.0.0"; }, nullptr},
      {"pre-release of the running version", [](json& m) { m["version"] = "1.2.1-rc.1"; }, nullptr},
      {"running version with build metadata", [](json& m) { m["version"] = "1.2.1+42"; }, nullptr},
      {"pre-release of a newer version", [](json& m) { m["version"] = "1.3.0-beta.2"; },
       "1.3.0-beta.2"},
      {"without notes and date",
       [](json& m) {
         m.erase("notes");
         m.erase("pub_date");
       },
       "1.3.0"},
  };
  for (const auto& c : cases) {
    json m = base;
    c.edit(m);
    save_manifest("check", m);
    auto ext = make_updater(settings("check"));
    auto r = call(*ext, "check", json::object());
    ASSERT_TRUE(r.answer) << c.name << ": " << r.answer.error();
    if (!c.offered) {
      EXPECT_TRUE(r.answer->is_null()) << c.name;
      continue;
    }
    EXPECT_TRUE((*r.answer)["rid"].is_number_unsigned()) << c.name;
    EXPECT_EQ((*r.answer)["version"], c.offered) << c.name;
    EXPECT_EQ((*r.answer)["notes"], m.value("notes", "")) << c.name;
    EXPECT_EQ((*r.answer)["date"], m.contains("pub_date") ? m["pub_date"] : json()) << c.name;
    EXPECT_EQ((*r.answer)["packaged"], false) << c.name;
  }
}

// Installed by the package manager: a check still tells of the newer version, marked packaged,
// and an install is refused before anything is fetched, whatever it names.
TEST_F(Updater, APackagedCopyTellsOfUpdatesAndInstallsNone) {
  auto s = settings("v130");
  s.packaged = true;
  auto ext = make_updater(s);
  auto offer = call(*ext, "check", json::object());
  ASSERT_TRUE(offer.answer) << offer.answer.error();
  ASSERT_TRUE(offer.answer->is_object());
  EXPECT_EQ((*offer.answer)["version"], "1.3.0");
  EXPECT_EQ((*offer.answer)["packaged"], true);

  for (const json& args : {json{{"rid", (*offer.answer)["rid"]}}, json{{"rid", 99}}, json()}) {
    auto r = call(*ext, "downloadAndInstall", args);
    ASSERT_FALSE(r.answer) << args;
    EXPECT_EQ(r.answer.error(), kPackagedRefusal) << args;
    EXPECT_TRUE(r.progress.empty()) << args;
  }
  ext.reset();
  EXPECT_EQ(read_file(program_), kOldProgram);
  EXPECT_EQ(snapshot(app_.path()).size(), 1u);
  EXPECT_EQ(*restarts_, 0);
}

TEST_F(Updater, CheckFollowsRedirects) {
  auto s = settings("v130");
  s.endpoint = server_->url("redirect/v130/latest.json");
  auto r = call(*make_updater(s), "check", json::object());
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ((*r.answer)["version"], "1.3.0");
}

TEST_F(Updater, CheckFailuresAreReadable) {
  const json base = manifest("v130");
  const std::string port = std::to_string(closed_port());
  struct Case {
    const char* name;
    std::function<std::string()> serve;  // writes a manifest, returns the endpoint
    std::string error;                   // expected start of the error text
  } cases[] = {
      {"no server", [&] { return "http://127.0.0.1:" + port + "/releases/latest.json"; },
       "Could not download http://127.0.0.1:" + port + "/releases/latest.json: "},
      {"not found", [&] { return server_->url("missing/latest.json"); },
       "The update server answered HTTP 404 for " + server_->url("missing/latest.json")},
      {"not JSON",
       [&] {
         fs::create_directories(srv() / "bad");
         write_file(srv() / "bad" / "latest.json", "{\"version\": \"1.3.0\", ");
         return server_->url("bad/latest.json");
       },
       "The update manifest is malformed: "},
      {"no version",
       [&] {
         json m = base;
         m.erase("version");
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The update manifest is malformed: \"version\" is missing or not a string"},
      {"bad version",
       [&] {
         json m = base;
         m["version"] = "1.3";
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "Invalid version \"1.3\""},
      {"no entry for this platform",
       [&] {
         json m = base;
         m["platforms"] = {{"darwin-aarch64", base["platforms"]["linux-x86_64"]}};
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The update manifest has no package for linux-x86_64"},
      {"signature not base64",
       [&] {
         json m = base;
         m["platforms"]["linux-x86_64"]["signature"] = "not base64!";
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The update signature is not valid base64"},
      {"signature not minisign",
       [&] {
         json m = base;
         m["platforms"]["linux-x86_64"]["signature"] = base64("hello");
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The update signature is not a minisign signature"},
      {"package not on https",
       [&] {
         json m = base;
         m["platforms"]["linux-x86_64"]["url"] = "http://updates.example/plim.tar.gz";
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The update address \"http://updates.example/plim.tar.gz\" does not use HTTPS"},
      {"manifest too large",
       [&] {
         json m = base;
         m["notes"] = std::string(70 * 1024, 'n');
         save_manifest("bad", m);
         return server_->url("bad/latest.json");
       },
       "The download is larger than the limit of 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto s = settings("v130");
    s.endpoint = c.serve();
    auto r = call(*make_updater(s), "check", json::object());
    ASSERT_FALSE(r.answer) << c.name;
    EXPECT_TRUE(r.answer.error().starts_with(c.error)) << c.name << ": " << r.answer.error();
  }
}

TEST_F(Updater, ShippedSettingsRefuseWhatTestsAllow) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    std::string error;
  } cases[] = {
      {"plain http without the test switch", [](Settings& s) { s.allow_loopback_http = false; },
       "does not use HTTPS"},
      {"no public key", [](Settings& s) { s.pubkey_base64.clear(); },
       "No update signing key is configured in this build"},
      {"public key not base64", [](Settings& s) { s.pubkey_base64 = "%%%"; },
       "The configured update public key is not valid base64"},
      {"running version unreadable", [](Settings& s) { s.current_version = "dev"; },
       "Invalid version \"dev\""},
  };
  for (const auto& c : cases) {
    auto s = settings("v130");
    c.edit(s);
    auto r = call(*make_updater(s), "check", json::object());
    ASSERT_FALSE(r.answer) << c.name;
    EXPECT_NE(r.answer.error().find(c.error), std::string::npos)
        << c.name << ": " << r.answer.error();
  }
}

TEST_F(Updater, InstallsANewerVersionInPlace) {
  const auto package_size = fs::file_size(srv() / "v130" / package_name("1.3.0"));
  auto ext = make_updater(settings("v130"));
  auto offer = call(*ext, "check", json::object());
  ASSERT_TRUE(offer.answer && offer.answer->is_object());

  auto r = call(*ext, "downloadAndInstall", {{"rid", (*offer.answer)["rid"]}});
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_TRUE(r.answer->is_null());
  ASSERT_GE(r.progress.size(), 3u);
  EXPECT_EQ(r.progress.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", package_size}}}}));
  EXPECT_EQ(r.progress.back(), json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < r.progress.size(); ++i) {
    EXPECT_EQ(r.progress[i]["event"], "Progress");
    received += r.progress[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, package_size);
  EXPECT_FALSE(r.progress_after_reply);

  // The new program is in place, executable, and runs.
  EXPECT_EQ(read_file(program_), kNewProgram);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_EQ(run({program_, app_.path() / "ran"}, app_.path() / "ran.log"), 0);
  EXPECT_EQ(read_file(app_.path() / "ran"), "1.3.0\n");
  fs::remove(app_.path() / "ran");
  fs::remove(app_.path() / "ran.log");
  EXPECT_EQ(snapshot(app_.path()).size(), 1u) << "a temporary file was left behind";

  // The installed version now counts as running: the same offer is no downgrade target.
  auto again = call(*ext, "downloadAndInstall", {{"rid", (*offer.answer)["rid"]}});
  ASSERT_FALSE(again.answer);
  EXPECT_EQ(again.answer.error(), "Version 1.3.0 is not newer than the installed version");
  auto recheck = call(*ext, "check", json::object());
  ASSERT_TRUE(recheck.answer);
  EXPECT_TRUE(recheck.answer->is_null());

  ext.reset();  // joins the workers, so the restart callback has run if it ever will
  EXPECT_EQ(*restarts_, 1);
}

TEST_F(Updater, InstallsWhenTheSizeIsNotAnnounced) {
  json m = manifest("v130");
  m["platforms"]["linux-x86_64"]["url"] = server_->url("unsized/v130/" + package_name("1.3.0"));
  save_manifest("unsized-manifest", m);
  auto ext = make_updater(settings("unsized-manifest"));
  auto offer = call(*ext, "check", json::object());
  ASSERT_TRUE(offer.answer && offer.answer->is_object());
  auto r = call(*ext, "downloadAndInstall", {{"rid", (*offer.answer)["rid"]}});
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ(r.progress.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(read_file(program_), kNewProgram);
}

TEST_F(Updater, FailedInstallsLeaveTheProgramUntouched) {
  publish("other-key", "1.3.0", *other_);
  publish("tampered", "1.3.0", *key_);
  {
    fs::path pkg = srv() / "tampered" / package_name("1.3.0");
    std::string bytes = read_file(pkg);
    bytes[bytes.size() / 2] ^= 0x40;
    write_file(pkg, bytes);
  }
  publish("relabelled", "1.3.0", *key_);
  {
    json m = manifest("relabelled");
    m["version"] = "1.4.0";
    save_manifest("relabelled", m);
  }
  {
    // Validly signed, but the archive's one entry is a link.
    fs::create_directories(srv() / "link");
    fs::path pkg = srv() / "link" / "link.tar.gz";
    write_file(pkg, gzip(tar_entry("plim", "", '2') + tar_end()));
    std::string sig = sign(pkg, *key_, "version:1.3.0");
    json m = manifest("v130");
    m["platforms"]["linux-x86_64"] = {{"url", server_->url("link/link.tar.gz")},
                                      {"signature", base64(sig)}};
    save_manifest("link", m);
  }
  {
    // Another platform's release, validly signed, offered under this platform's entry.
    publish("darwin", "1.3.0", *key_, kNewProgram, "darwin-aarch64");
    json m = manifest("darwin");
    m["platforms"] = {{"linux-x86_64", m["platforms"]["darwin-aarch64"]}};
    save_manifest("darwin", m);
  }
  {
    // Validly signed, but the program in it is empty.
    fs::create_directories(srv() / "empty");
    fs::path pkg = srv() / "empty" / "empty.tar.gz";
    write_file(pkg, gzip(tar_entry("plim", "") + tar_end()));
    std::string sig = sign(pkg, *key_, "version:1.3.0 platform:linux-x86_64");
    json m = manifest("v130");
    m["platforms"]["linux-x86_64"] = {{"url", server_->url("empty/empty.tar.gz")},
                                      {"signature", base64(sig)}};
    save_manifest("empty", m);
  }
  auto with_url = [&](const std::string& name, const std::string& url) {
    json m = manifest("v130");
    m["platforms"]["linux-x86_64"]["url"] = url;
    save_manifest(name, m);
  };
  with_url("cut", server_->url("truncated/v130/" + package_name("1.3.0")));
  with_url("gone", server_->url("v130/nothing.tar.gz"));
  with_url("trickle", server_->url("slow/v130/" + package_name("1.3.0")));

  struct Case {
    const char* name;
    std::string manifest;
    std::function<fs::path(const fs::path& app)> program;  // the install target in `app`
    std::string error;                                     // part of the error text
    std::chrono::seconds deadline{0};                      // of the download; 0: the default
  } cases[] = {
      {"signed by another key", "other-key", nullptr, "The update was signed with a different key"},
      {"tampered package", "tampered", nullptr,
       "The update's signature does not match its package"},
      {"truncated download", "cut", nullptr, "Could not download"},
      {"package not found", "gone", nullptr, "The update server answered HTTP 404"},
      {"older package under a newer version", "relabelled", nullptr,
       "The update's signed comment does not name version 1.4.0"},
      {"signed archive holding a link", "link", nullptr, "it holds a link"},
      {"another platform's package", "darwin", nullptr,
       "The update is signed for the platform darwin-aarch64, not for linux-x86_64"},
      {"signed empty program", "empty", nullptr, "The update package holds an empty program"},
      {"download that never finishes", "trickle", nullptr,
       "The download did not finish within 2 seconds and was stopped", std::chrono::seconds(2)},
      {"install folder is a file", "v130",
       [](const fs::path& app) {
         write_file(app / "bin", "not a folder");
         return app / "bin" / "plim";
       },
       "Could not install the update: cannot write in"},
      {"program path is a folder", "v130",
       [](const fs::path& app) {
         fs::create_directory(app / "plim.d");
         write_file(app / "plim.d" / "keep", "x");
         return app / "plim.d";
       },
       "Could not install the update: cannot replace"},
      {"program location unknown", "v130", [](const fs::path&) { return fs::path(); },
       "Could not install the update: the program's location is unknown"},
  };
  for (const auto& c : cases) {
    TempDir app;
    auto restarts = std::make_shared<std::atomic<int>>(0);
    auto s = settings(c.manifest);
    s.program = c.program ? c.program(app.path()) : make_program(app.path());
    s.restart = [restarts] { ++*restarts; };
    s.package_deadline = c.deadline;
    const auto before = snapshot(app.path());

    auto ext = make_updater(s);
    auto offer = call(*ext, "check", json::object());
    ASSERT_TRUE(offer.answer && offer.answer->is_object()) << c.name;
    auto r = call(*ext, "downloadAndInstall", {{"rid", (*offer.answer)["rid"]}});
    ASSERT_FALSE(r.answer) << c.name;
    EXPECT_NE(r.answer.error().find(c.error), std::string::npos)
        << c.name << ": " << r.answer.error();
    EXPECT_FALSE(r.progress_after_reply) << c.name;
    ext.reset();
    EXPECT_EQ(snapshot(app.path()), before) << c.name;
    EXPECT_EQ(*restarts, 0) << c.name;
  }
}

TEST_F(Updater, SignedCommentNamesThisVersionAndOnlyThisPlatform) {
  const fs::path package = srv() / "v130" / package_name("1.3.0");
  struct Case {
    const char* comment;
    const char* error;  // nullptr: installs
  } cases[] = {
      {"version:1.3.0", nullptr},
      {"timestamp:1 file:x version:1.3.0 platform:linux-x86_64", nullptr},
      {"version:1.3.0\tplatform:linux-x86_64", nullptr},
      {"version:1.3.0 platforms:darwin-aarch64", nullptr},
      {"version:1.3.0 platform:darwin-aarch64",
       "The update is signed for the platform darwin-aarch64, not for linux-x86_64"},
      {"platform:linux-x86_64 version:1.3.0 platform:linux-aarch64",
       "The update is signed for the platform linux-aarch64, not for linux-x86_64"},
      {"version:1.3.0 platform:", "The update is signed for the platform , not for linux-x86_64"},
      {"version:1.3.0 platform:linux-x86_64x",
       "The update is signed for the platform linux-x86_64x, not for linux-x86_64"},
      {"version:1.3.00 platform:linux-x86_64",
       "The update's signed comment does not name version 1.3.0"},
      {"platform:linux-x86_64", "The update's signed comment does not name version 1.3.0"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "comment" + std::to_string(i++);
    fs::create_directories(srv() / name);
    fs::copy_file(package, srv() / name / "p.tar.gz");
    json m = manifest("v130");
    m["platforms"]["linux-x86_64"] = {
        {"url", server_->url(name + "/p.tar.gz")},
        {"signature", base64(sign(srv() / name / "p.tar.gz", *key_, c.comment))}};
    save_manifest(name, m);

    TempDir app;
    auto s = settings(name);
    s.program = make_program(app.path());
    auto ext = make_updater(s);
    auto offer = call(*ext, "check", json::object());
    ASSERT_TRUE(offer.answer && offer.answer->is_object()) << c.comment;
    auto r = call(*ext, "downloadAndInstall", {{"rid", (*offer.answer)["rid"]}});
    if (c.error == nullptr) {
      EXPECT_TRUE(r.answer) << c.comment << ": " << r.answer.error();
      EXPECT_EQ(read_file(s.program), kNewProgram) << c.comment;
    } else {
      ASSERT_FALSE(r.answer) << c.comment;
      EXPECT_EQ(r.answer.error(), c.error) << c.comment;
      EXPECT_EQ(read_file(s.program), kOldProgram) << c.comment;
    }
  }
}

TEST_F(Updater, RefusesOtherOperationsAndBadArguments) {
  struct Case {
    const char* op;
    json args;
    std::string error;
  } cases[] = {
      {"download", json::object(), "updater.download is not allowed"},
      {"install", {{"rid", 1}}, "updater.install is not allowed"},
      {"", json::object(), "updater. is not allowed"},
      {"downloadAndInstall", json::object(), "command downloadAndInstall missing required key rid"},
      {"downloadAndInstall", {{"rid", "1"}}, "command downloadAndInstall missing required key rid"},
      {"downloadAndInstall", json(), "command downloadAndInstall missing required key rid"},
      {"downloadAndInstall",
       {{"rid", 99}},
       "This update is no longer available; check for updates again"},
  };
  auto ext = make_updater(settings("v130"));
  for (const auto& c : cases) {
    auto r = call(*ext, c.op, c.args);
    ASSERT_FALSE(r.answer) << c.op;
    EXPECT_EQ(r.answer.error(), c.error);
    EXPECT_TRUE(r.progress.empty());
  }
  ext.reset();
  EXPECT_EQ(read_file(program_), kOldProgram);
  EXPECT_EQ(*restarts_, 0);
}

}  // namespace
}  // namespace plim::update

namespace plim::update {
namespace {

TEST(ReleaseTool, PublishesOnlyValidReleases) {
  TempDir dir;
  KeyPair key = make_keypair(dir.path(), "k");
  write_file(dir.path() / "program", "#!/bin/sh\n");
  write_file(dir.path() / "empty", "");
  struct Case {
    const char* name;
    std::vector<std::string> change;  // replaces the named option's value, or adds a flag
  } cases[] = {
      {"as given", {}},  // the baseline, which succeeds
      {"not a semantic version", {"--version", "1.3"}},
      {"leading v", {"--version", "v1.3.0"}},
      {"plain http address", {"--base-url", "http://updates.example/releases"}},
      {"http to another host even in test mode",
       {"--base-url", "http://updates.example/releases", "--allow-loopback-http"}},
      {"time without a zone", {"--pub-date", "2026-12-01T10:00:00"}},
      {"not a time", {"--pub-date", "yesterday"}},
      {"no program file", {"--program", (dir.path() / "missing").string()}},
      {"empty program file", {"--program", (dir.path() / "empty").string()}},
      {"platform name with a space", {"--platform", "linux x86_64"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> options = {
        {"--program", (dir.path() / "program").string()},
        {"--version", "1.3.0"},
        {"--key", key.secret_file.string()},
        {"--base-url", "https://updates.example/releases"},
        {"--out", (dir.path() / "out").string()}};
    std::vector<std::string> flags;
    for (std::size_t i = 0; i < c.change.size(); ++i) {
      if (i + 1 < c.change.size() && !c.change[i + 1].starts_with("--"))
        options[c.change[i]] = c.change[i + 1], ++i;
      else
        flags.push_back(c.change[i]);
    }
    std::vector<std::string> argv = {PLIM_PYTHON, PLIM_RELEASE_TOOL};
    for (const auto& [k, v] : options) argv.insert(argv.end(), {k, v});
    argv.insert(argv.end(), flags.begin(), flags.end());
    const bool valid = c.change.empty();
    EXPECT_EQ(run(argv, dir.path() / "release.log") == 0, valid) << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "out" / "latest.json"), valid) << c.name;
    fs::remove_all(dir.path() / "out");
  }
}

}  // namespace
}  // namespace plim::update
