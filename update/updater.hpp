// The update facility as a shell extension: check a signed manifest, then download, verify and
// install the package in place of the running program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/extension.hpp"

namespace plim::update {

struct Settings {
  std::string endpoint;              // manifest address; https only unless allow_loopback_http
  std::string pubkey_base64;         // base64 of the two-line minisign public key text
  std::string current_version;       // "1.2.1"
  std::string platform;              // manifest key of this build, e.g. "linux-x86_64"
  std::filesystem::path program;     // the running executable, replaced by an install
  bool allow_loopback_http = false;  // test builds only: plain http to 127.0.0.1
  // Installed by the system's package manager, which owns the program file and brings its
  // updates: checks still tell of a newer version, installs are refused.
  bool packaged = false;
  // How long a package download may take in all; zero means the default, derived from the
  // package size limit (tests set a short one).
  std::chrono::seconds package_deadline{0};
  // Called once an install has succeeded, right after its answer was handed to Reply: starts the
  // installed program and quits this one. Supplied by the shell. It runs on the facility's worker
  // thread, so it must hand its work to the user-interface thread (queued behind the answer).
  std::function<void()> restart;
};

// The extension named "updater", answering the operations "check" and "downloadAndInstall".
// "check" answers null, or {"rid": <number>, "version", "notes", "date", "packaged"} ("packaged":
// true when Settings::packaged: the user updates through the package manager); "downloadAndInstall"
// takes {"rid": <number>} from that answer, sends the progress messages
// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":
// {"chunkLength":n}}, {"event":"Finished"} and answers null once installed. With
// Settings::packaged it answers kPackagedRefusal at once and changes nothing.
std::unique_ptr<shell::Extension> make_updater(Settings settings);

// The error text of an install asked of a packaged build.
inline constexpr const char* kPackagedRefusal =
    "This copy is updated by the system's package manager: update with your software centre or apt";

}  // namespace plim::update
