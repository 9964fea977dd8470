// The round: folder format and key, own segment, other devices' segments.
#include "sync/round.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "sync/folder.hpp"
#include "sync/format.hpp"
#include "sync/local.hpp"
#include "sync/segment.hpp"

namespace plim::sync {

namespace {

struct FolderKey {
  std::optional<Key> key;  // nullopt: a folder in the clear
  std::string salt;
  bool derived = false;  // made from a passphrase in this round (to be kept)
};

// Creates plim-sync/ with its format.json and answers the new folder's key. When another
// device's format.json got there first, that one holds and nullopt is answered.
Result<std::optional<FolderKey>> create_format(const fs::path& folder,
                                               const std::optional<std::string>& passphrase) {
  std::error_code ec;
  fs::create_directories(sync_root(folder) / "devices", ec);
  if (ec) {
    return std::unexpected(
        Error{"cannot create " + (sync_root(folder) / "devices").string() + ": " + ec.message()});
  }
  Format f;
  FolderKey fk;
  if (passphrase) {
    KdfParams params = new_kdf_params();
    auto key = derive_key(*passphrase, params);
    if (!key) return std::unexpected(key.error());
    fk = FolderKey{*key, params.salt, true};
    f.encryption = Encryption{std::move(params), check_value(*key)};
  }
  if (auto r = write_new_file(format_path(folder), format_text(f)); !r) {
    if (fs::exists(format_path(folder))) return std::nullopt;
    return std::unexpected(r.error());
  }
  return fk;
}

Result<FolderKey> folder_key(const fs::path& folder, const std::optional<std::string>& passphrase,
                             const LocalSettings& local) {
  auto text = read_file(format_path(folder));
  if (!text) return std::unexpected(Error{"cannot read " + format_path(folder).string()});
  auto format = parse_format(*text);
  if (!format) return std::unexpected(format.error());
  if (!format->encryption) {
    if (passphrase) {
      return std::unexpected(
          Error{"sync folder is not encrypted: it cannot be used with a passphrase"});
    }
    return FolderKey{};
  }
  const Encryption& enc = *format->encryption;
  if (passphrase) {
    auto key = derive_key(*passphrase, enc.kdf);
    if (!key) return std::unexpected(key.error());
    if (check_value(*key) != enc.check) return std::unexpected(Error{kWrongPassphrase});
    return FolderKey{*key, enc.kdf.salt, true};
  }
  if (local.key && local.key_salt == enc.kdf.salt && check_value(*local.key) == enc.check) {
    return FolderKey{local.key, enc.kdf.salt, false};
  }
  return std::unexpected(Error{kNeedPassphrase});
}

// Writes one segment (numbered after) with the current state of every note, then removes this
// device's older segments. A reader that listed a removed segment cannot read it and skips it;
// the new one holds every note and is marked full, so readers advance over the gap it leaves.
// A segment that cannot be removed stays: it is older than the new one and harmless.
Result<void> compact(store::Db& db, const fs::path& folder, const LocalSettings& local,
                     const FolderKey& fk, std::int64_t after) {
  auto every = every_state(db);
  if (!every) return std::unexpected(every.error());
  const std::int64_t seq = after + 1;
  Segment seg{local.device_id, seq, true, std::move(every->states)};
  const std::string bytes = encode_segment(seg, fk.key ? &*fk.key : nullptr);
  if (auto r = write_new_file(segment_path(folder, local.device_id, seq), bytes); !r) {
    return std::unexpected(r.error());
  }
  every->states = std::move(seg.notes);
  if (auto r = mark_sent(db, *every, seq); !r) return std::unexpected(r.error());
  for (const std::int64_t old : list_segments(folder, local.device_id)) {
    if (old >= seq) break;
    std::error_code ignored;
    fs::remove(segment_path(folder, local.device_id, old), ignored);
  }
  return {};
}

// Sends the queued note states as this device's next segment, and compacts the device's folder
// when it then holds more than compact_above segments.
Result<int> send(store::Db& db, const fs::path& folder, const LocalSettings& local,
                 const FolderKey& fk, std::size_t compact_above) {
  auto pending = pending_states(db);
  if (!pending) return std::unexpected(pending.error());
  if (pending->states.empty()) return 0;
  const fs::path dir = device_dir(folder, local.device_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error{"cannot create " + dir.string() + ": " + ec.message()});
  const auto own = list_segments(folder, local.device_id);
  const std::int64_t seq = std::max(local.next_seq, own.empty() ? 1 : own.back() + 1);
  Segment seg{local.device_id, seq, pending->all, std::move(pending->states)};
  const std::string bytes = encode_segment(seg, fk.key ? &*fk.key : nullptr);
  if (auto r = write_new_file(segment_path(folder, local.device_id, seq), bytes); !r) {
    return std::unexpected(r.error());
  }
  pending->states = std::move(seg.notes);
  if (auto r = mark_sent(db, *pending, seq); !r) return std::unexpected(r.error());
  if (own.size() + 1 > compact_above) {
    if (auto r = compact(db, folder, local, fk, seq); !r) return std::unexpected(r.error());
  }
  return static_cast<int>(pending->states.size());
}

// The other devices' note states not applied yet, and the segment number up to which each
// device's are then applied.
struct Incoming {
  std::vector<NoteState> states;
  std::map<std::string, std::int64_t> upto;
};

// Reads every other device's segments numbered above what was applied. A device's applied
// number advances only over segments read whole (or up to one that holds every note), so a
// missing or unreadable one is read again later.
Result<Incoming> incoming(store::Db& db, const fs::path& folder, const LocalSettings& local,
                          const FolderKey& fk) {
  auto applied = applied_upto(db);
  if (!applied) return std::unexpected(applied.error());
  Incoming in;
  std::vector<NoteState>& states = in.states;
  std::map<std::string, std::int64_t>& upto = in.upto;
  for (const auto& device : list_devices(folder)) {
    if (device == local.device_id) continue;
    const std::int64_t done = applied->contains(device) ? applied->at(device) : 0;
    std::int64_t next = done;
    bool gap = false;
    for (const std::int64_t seq : list_segments(folder, device)) {
      if (seq <= done) continue;
      auto bytes = read_file(segment_path(folder, device, seq));
      std::optional<Segment> seg;
      if (bytes) seg = decode_segment(*bytes, fk.key ? &*fk.key : nullptr, device, seq);
      if (!seg) {
        gap = true;
        continue;
      }
      if (seg->full || (!gap && seq == next + 1)) {
        next = seq;
        gap = false;
      } else {
        gap = true;
      }
      for (auto& n : seg->notes) states.push_back(std::move(n));
    }
    if (next != done) upto[device] = next;
  }
  return in;
}

// Applies the readable new segments of every other device together.
Result<Applied> receive(store::Db& db, const fs::path& folder, const LocalSettings& local,
                        const FolderKey& fk, MassDeletion mass_deletion) {
  auto in = incoming(db, folder, local, fk);
  if (!in) return std::unexpected(in.error());
  if (in->states.empty() && in->upto.empty()) return Applied{};
  return apply_states(
      db, in->states, in->upto,
      mass_deletion == MassDeletion::kApply ? Deletions::kApply : Deletions::kGuard);
}

// Marks every note the other devices' new segments would remove as edited here; answers how
// many were marked.
Result<int> keep_removed(store::Db& db, const fs::path& folder, const LocalSettings& local,
                         const FolderKey& fk) {
  auto in = incoming(db, folder, local, fk);
  if (!in) return std::unexpected(in.error());
  if (in->states.empty()) return 0;
  auto listed = apply_states(db, in->states, in->upto, Deletions::kList);
  if (!listed) return std::unexpected(listed.error());
  if (listed->withheld.empty()) return 0;
  auto marked = mark_edited(db, listed->withheld);
  if (!marked) return std::unexpected(marked.error());
  return static_cast<int>(*marked);
}

}  // namespace

Result<RoundCounts> run_round(store::Db& db, const std::filesystem::path& folder,
                              const std::optional<std::string>& passphrase) {
  return run_round_with(db, folder, passphrase, RoundOptions{});
}

namespace {

Result<RoundCounts> round_in(store::Db& db, const std::filesystem::path& folder_in,
                             const std::optional<std::string>& passphrase,
                             const RoundOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(folder_in, ec)) {
    return std::unexpected(Error{"sync folder does not exist: " + folder_in.string()});
  }
  const fs::path folder = fs::canonical(folder_in, ec);
  if (ec) return std::unexpected(Error{"cannot open sync folder " + folder_in.string()});
  auto local = read_settings(db);
  if (!local) return std::unexpected(local.error());
  std::optional<FolderKey> created;
  if (!fs::exists(format_path(folder), ec)) {
    auto made = create_format(folder, passphrase);
    if (!made) return std::unexpected(made.error());
    created = std::move(*made);
  }
  auto fk = created ? Result<FolderKey>(*created) : folder_key(folder, passphrase, *local);
  if (!fk) return std::unexpected(fk.error());
  if (local->folder != folder.string() || fk->derived) {
    if (auto r = save_settings(db, folder.string(), fk->salt, fk->key); !r) {
      return std::unexpected(r.error());
    }
    local = read_settings(db);
    if (!local) return std::unexpected(local.error());
  }
  RoundCounts counts;
  if (options.mass_deletion == MassDeletion::kKeep) {
    auto kept = keep_removed(db, folder, *local, *fk);
    if (!kept) return std::unexpected(kept.error());
    counts.kept = *kept;
  }
  auto sent = send(db, folder, *local, *fk, options.compact_above);
  if (!sent) return std::unexpected(sent.error());
  counts.sent = *sent;
  auto got = receive(db, folder, *local, *fk, options.mass_deletion);
  if (!got) return std::unexpected(got.error());
  counts.received = got->received;
  counts.conflicts = got->conflicts;
  counts.withheld = static_cast<int>(got->withheld.size());
  return counts;
}

}  // namespace

Result<RoundCounts> run_round_with(store::Db& db, const std::filesystem::path& folder,
                                   const std::optional<std::string>& passphrase,
                                   const RoundOptions& options) {
  // A folder on a network share or a removable disk can fail under a round in ways the file
  // system reports by throwing (a folder gone, a link that loops): the round fails with that
  // error, like any other.
  try {
    return round_in(db, folder, passphrase, options);
  } catch (const std::exception& e) {
    return std::unexpected(Error{std::string("sync failed: ") + e.what()});
  } catch (...) {
    return std::unexpected(Error{"sync failed"});
  }
}

}  // namespace plim::sync
