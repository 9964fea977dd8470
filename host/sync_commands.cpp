// The sync commands: their arguments, the folder panel, and the runner's answers.
#include "host/sync_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "host/command_args.hpp"
#include "host/dispatcher.hpp"
#include "host/sync_runner.hpp"
#include "sync/folder_setup.hpp"

namespace plim::host {
namespace {

// Turns the page's sync commands into calls on the shared sync runner and passes its answers back.
// Choosing a folder comes first and only notes the folder with the runner; start_sync then runs a
// round against it. Arguments are checked here, so a bad one is answered as an error before the
// runner is called.
const char* kind_name(sync::FolderKind kind) {
  switch (kind) {
    case sync::FolderKind::New:
      return "new";
    case sync::FolderKind::Plain:
      return "plain";
    case sync::FolderKind::Encrypted:
      return "encrypted";
  }
  return "new";
}

}  // namespace

Answer sync_status(Call& call) { return call.services.sync->status_text(); }

void choose_sync_folder(Call& call, const Reply& reply) {
  if (call.services.dialogs == nullptr) {
    reply("null");
    return;
  }
  // The callback holds its own copies of sync and reply, so it does not depend on call when the
  // panel answers. Each path through it replies exactly once.
  call.services.dialogs->choose_folder(
      [sync = call.services.sync, reply](std::optional<std::string> location) {
        if (!location) {
          reply("null");
          return;
        }
        auto kind = sync::folder_kind(*location);
        if (!kind) {
          reply(std::unexpected(kind.error().message));
          return;
        }
        // Reached only once the folder's kind could be read, so a folder that fails that check
        // never replaces an earlier choice.
        sync->choose(*location);
        reply(to_text({{"folder", *location}, {"kind", kind_name(*kind)}}));
      });
}

Answer start_sync(Call& call) {
  std::optional<std::string> passphrase;
  const auto& args = call.args;
  if (args.contains("passphrase") && !args["passphrase"].is_null()) {
    auto text = string_arg(args, "start_sync", "passphrase");
    if (!text) return std::unexpected(std::move(text.error()));
    // An empty text leaves passphrase unset, the same as null or a missing key.
    if (!text->empty()) passphrase = std::string(*text);
  }
  return call.services.sync->start_sync(passphrase);
}

Answer sync_now(Call& call) { return call.services.sync->sync_now(); }

Answer sync_allow_deletions(Call& call) {
  return call.services.sync->settle_deletions(sync::MassDeletion::kApply);
}

Answer sync_keep_deleted(Call& call) {
  return call.services.sync->settle_deletions(sync::MassDeletion::kKeep);
}

Answer stop_sync(Call& call) { return call.services.sync->stop_sync(); }

Answer sync_seen(Call& call) {
  auto round = count_arg(call.args, "sync_seen", "round");
  if (!round) return std::unexpected(std::move(round.error()));
  // A missing round counts as 0.
  return call.services.sync->seen(static_cast<std::int64_t>(round->value_or(0)));
}

}  // namespace plim::host
