// The "updater" extension: each call runs on its own worker thread so the user-interface thread
// never waits for the network or the disk.
#include "update/updater.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "update/base64.hpp"
#include "update/http.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "update/version.hpp"

namespace plim::update {
namespace {

using shell::Extension;
using Answer = Extension::Answer;

constexpr std::size_t kManifestLimit = 64 * 1024;
constexpr std::size_t kPackageLimit = 256 * 1024 * 1024;
constexpr std::size_t kProgramLimit = 512 * 1024 * 1024;
constexpr long kManifestTimeout = 30;
// The one file a package holds: the program.
constexpr std::string_view kPackageEntry = "plim";

std::expected<PublicKey, std::string> configured_key(const Settings& settings) {
  if (settings.pubkey_base64.empty())
    return std::unexpected("No update signing key is configured in this build");
  auto text = decode_base64(settings.pubkey_base64, "The configured update public key");
  if (!text) return std::unexpected(text.error());
  return parse_public_key(*text);
}

// The values of the fields called `name` ("version", "platform") in a signed trusted comment:
// whitespace-separated words written name:value.
std::vector<std::string_view> comment_fields(std::string_view comment, std::string_view name) {
  std::vector<std::string_view> values;
  std::size_t at = 0;
  while (at < comment.size()) {
    const std::size_t start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view word = comment.substr(start, end - start);
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == ':')
      values.push_back(word.substr(name.size() + 1));
    at = end;
  }
  return values;
}

// The signed trusted comment must name the release's version, so a validly signed older package
// cannot be offered under a newer version number; and when it names platforms, each must be this
// build's, so another platform's signed package cannot be offered under ours.
std::expected<void, std::string> check_trusted_comment(std::string_view comment,
                                                       const std::string& version,
                                                       const std::string& platform) {
  const auto versions = comment_fields(comment, "version");
  if (std::ranges::find(versions, version) == versions.end())
    return std::unexpected("The update's signed comment does not name version " + version);
  for (std::string_view named : comment_fields(comment, "platform")) {
    if (named != platform)
      return std::unexpected("The update is signed for the platform " + std::string(named) +
                             ", not for " + platform);
  }
  return {};
}

// The overall time a package download may take: the size limit at a slow 128 KiB/s, some 34
// minutes. Far longer than any healthy download; it only stops one that trickles on forever
// (the stall limit alone never ends a transfer that receives a byte a second).
constexpr std::chrono::seconds kPackageDeadline{kPackageLimit / (128 * 1024)};

class Updater final : public Extension {
 public:
  explicit Updater(Settings settings)
      : settings_(std::move(settings)), installed_(parse_version(settings_.current_version)) {}

  ~Updater() override {
    // Stop running transfers and wait for every worker before the members they use go away.
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.request_stop();
  }

  std::string name() const override { return "updater"; }

  void call(std::string_view op, const nlohmann::json& args, Progress progress,
            Reply reply) override {
    if (op == "check") {
      start([this, reply = std::move(reply)](std::stop_token stop) mutable {
        answer_once(std::move(reply), check(stop));
      });
    } else if (op == "downloadAndInstall") {
      if (settings_.packaged) return reply(std::unexpected(kPackagedRefusal));
      const nlohmann::json* id = args.is_object() && args.contains("rid") ? &args["rid"] : nullptr;
      auto rid = id && (id->is_number_unsigned() || (id->is_number_integer() && *id >= 0))
                     ? std::optional(id->get<std::uint64_t>())
                     : std::nullopt;
      if (!rid)
        return reply(std::unexpected("command downloadAndInstall missing required key rid"));
      start([this, rid = *rid, progress = std::move(progress),
             reply = std::move(reply)](std::stop_token stop) mutable {
        auto answer = download_and_install(rid, progress, stop);
        bool installed = answer.has_value();
        progress = nullptr;
        answer_once(std::move(reply), std::move(answer));
        if (installed && settings_.restart) settings_.restart();
      });
    } else {
      reply(std::unexpected("updater." + std::string(op) + " is not allowed"));
    }
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Answers and lets go of the shell's reply at once: what it holds belongs to the shell.
  static void answer_once(Reply reply, Answer answer) { reply(std::move(answer)); }

  void start(std::function<void(std::stop_token)> job) {
    std::lock_guard lock(mutex_);
    // Join the workers that have finished (they are exiting, so this does not wait).
    std::erase_if(workers_, [](const Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::jthread([job = std::move(job), done](std::stop_token stop) {
                          job(stop);
                          done->store(true);
                        }),
                        done});
  }

  std::expected<Version, std::string> installed_version() {
    std::lock_guard lock(mutex_);
    return installed_;
  }

  FetchOptions fetch_options() const {
    FetchOptions o;
    o.allow_loopback_http = settings_.allow_loopback_http;
    o.user_agent = "GRIVO-Plim/" + settings_.current_version;
    return o;
  }

  Answer check(std::stop_token stop) {
    if (auto installed = installed_version(); !installed) return std::unexpected(installed.error());
    if (auto key = configured_key(settings_); !key) return std::unexpected(key.error());
    FetchOptions options = fetch_options();
    options.max_bytes = kManifestLimit;
    options.total_timeout_s = kManifestTimeout;
    auto text = fetch(settings_.endpoint, options, stop);
    if (!text) return std::unexpected(text.error());
    auto release = parse_manifest(*text, settings_.platform);
    if (!release) return std::unexpected(release.error());
    if (auto ok = check_url(release->url, settings_.allow_loopback_http); !ok)
      return std::unexpected(ok.error());
    if (auto sig = parse_signature(release->signature); !sig) return std::unexpected(sig.error());

    std::lock_guard lock(mutex_);
    if (compare(release->version, *installed_) <= 0) return nlohmann::json(nullptr);
    std::uint64_t rid = next_rid_++;
    nlohmann::json answer = {
        {"rid", rid},
        {"version", release->version_text},
        {"notes", release->notes},
        {"date", release->pub_date ? nlohmann::json(*release->pub_date) : nlohmann::json(nullptr)},
        {"packaged", settings_.packaged}};
    releases_.emplace(rid, std::move(*release));
    return answer;
  }

  Answer download_and_install(std::uint64_t rid, const Progress& progress, std::stop_token stop) {
    Release release;
    std::expected<Version, std::string> installed;
    {
      std::lock_guard lock(mutex_);
      auto it = releases_.find(rid);
      if (it == releases_.end())
        return std::unexpected("This update is no longer available; check for updates again");
      if (installing_) return std::unexpected("An update is already being installed");
      release = it->second;
      installed = installed_;
      installing_ = true;
    }
    auto answer = install(release, installed, progress, stop);
    std::lock_guard lock(mutex_);
    installing_ = false;
    if (answer) installed_ = release.version;
    return answer;
  }

  // Never installs a version that is not newer than `installed`, the version in place now.
  Answer install(const Release& release, const std::expected<Version, std::string>& installed,
                 const Progress& progress, std::stop_token stop) {
    if (!installed) return std::unexpected(installed.error());
    if (compare(release.version, *installed) <= 0)
      return std::unexpected("Version " + release.version_text +
                             " is not newer than the installed version");
    auto key = configured_key(settings_);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(release.signature);
    if (!sig) return std::unexpected(sig.error());

    FetchOptions options = fetch_options();
    options.max_bytes = kPackageLimit;
    options.total_timeout_s =
        (settings_.package_deadline.count() > 0 ? settings_.package_deadline : kPackageDeadline)
            .count();
    options.on_started = [&](std::optional<std::uint64_t> length) {
      progress({{"event", "Started"},
                {"data", {{"contentLength", length ? nlohmann::json(*length) : nullptr}}}});
    };
    options.on_chunk = [&](std::size_t n) {
      progress({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    auto package = fetch(release.url, options, stop);
    if (!package) return std::unexpected(package.error());
    progress({{"event", "Finished"}});

    if (auto ok = verify(*key, *sig, *package); !ok) return std::unexpected(ok.error());
    if (auto ok =
            check_trusted_comment(sig->trusted_comment, release.version_text, settings_.platform);
        !ok)
      return std::unexpected(ok.error());
    auto tar = gunzip(*package, kProgramLimit);
    if (!tar) return std::unexpected(tar.error());
    auto program = read_single_file_tar(*tar, kPackageEntry);
    if (!program) return std::unexpected(program.error());
    if (program->empty()) return std::unexpected("The update package holds an empty program");
    if (auto ok = replace_program(settings_.program, *program); !ok)
      return std::unexpected(ok.error());
    return nlohmann::json(nullptr);
  }

  const Settings settings_;
  std::mutex mutex_;
  // The running version, then the last one installed: nothing older or equal is offered again.
  std::expected<Version, std::string> installed_;
  std::map<std::uint64_t, Release> releases_;
  std::uint64_t next_rid_ = 1;
  bool installing_ = false;
  std::list<Worker> workers_;  // last: destroyed (joined) first
};

}  // namespace

std::unique_ptr<shell::Extension> make_updater(Settings settings) {
  return std::make_unique<Updater>(std::move(settings));
}

}  // namespace plim::update
