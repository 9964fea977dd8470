// The program's update configuration as a build makes it, from this one source built twice
// (tests/update/CMakeLists.txt): once for a system package (PLIM_PACKAGED on) and once portable.
// PLIM_TEST_PACKAGED tells the test which build it is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "host/config.hpp"
#include "support.hpp"
#include "update/updater.hpp"

namespace plim::update {
namespace {

using namespace test;
using json = nlohmann::json;

constexpr bool kPackaged = PLIM_TEST_PACKAGED != 0;
constexpr const char* kProgram = "#!/bin/sh\necho 1.2.1\n";

bool permitted(const shell::Config& config, std::string_view op) {
  return std::ranges::any_of(config.permissions, [&](const shell::Permission& p) {
    return p.extension == "updater" && p.operation == op;
  });
}

TEST(BuildKind, ThePageMayInstallOnlyInThePortableBuild) {
  EXPECT_EQ(host::update_config().packaged, kPackaged);
  const shell::Config config = host::app_config();
  EXPECT_TRUE(permitted(config, "check"));
  EXPECT_EQ(permitted(config, "downloadAndInstall"), !kPackaged);
}

// The updater as the program makes it from this build's settings (host/run.cpp): an install
// request is refused outright in the packaged build; the portable one looks for the offer it names.
TEST(BuildKind, TheUpdaterRefusesInstallsInThePackagedBuild) {
  TempDir app;
  const fs::path program = app.path() / "plim";
  write_file(program, kProgram);
  const host::UpdateConfig update = host::update_config();
  auto updater = make_updater({.endpoint = update.endpoint,
                               .pubkey_base64 = update.pubkey_base64,
                               .current_version = host::kVersion,
                               .platform = host::kPlatform,
                               .program = program,
                               .allow_loopback_http = update.allow_loopback_http,
                               .packaged = update.packaged,
                               .restart = [] { ADD_FAILURE() << "restarted"; }});
  std::promise<shell::Extension::Answer> replied;
  auto answer = replied.get_future();
  updater->call(
      "downloadAndInstall", json{{"rid", 1}}, [](json message) { ADD_FAILURE() << message; },
      [&replied](shell::Extension::Answer a) { replied.set_value(std::move(a)); });
  // A guard against a hang, not a timing requirement.
  ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const auto refused = answer.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPackaged
                                 ? std::string(kPackagedRefusal)
                                 : "This update is no longer available; check for updates again");
  updater.reset();
  EXPECT_EQ(read_file(program), kProgram);
}

}  // namespace
}  // namespace plim::update
