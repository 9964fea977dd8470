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
  std::string format;    // format_text of the folder's format, as this store records it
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
    fk = FolderKey{*key, params.salt, true, {}};
    f.encryption = Encryption{std::move(params), check_value(*key)};
  }
  fk.format = format_text(f);
  if (auto r = write_new_file(format_path(folder), fk.format); !r) {
    if (fs::exists(format_path(folder))) return std::nullopt;
    return std::unexpected(r.error());
  }
  return fk;
}

// `same`: the folder is the one this store synced through before, so its format must be the
// one the store recorded there; a store that keeps a key never takes a plain folder for it.
Result<FolderKey> folder_key(const fs::path& folder, const std::optional<std::string>& passphrase,
                             const LocalSettings& local, bool same) {
  auto text = read_file(format_path(folder));
  if (!text) return std::unexpected(Error{"cannot read " + format_path(folder).string()});
  auto format = parse_format(*text);
  if (!format) return std::unexpected(format.error());
  std::string seen = format_text(*format);
  // A store that recorded no format yet (its last round ran before it kept one) still knows
  // the salt of the key it keeps.
  const bool changed =
      local.folder_format
          ? *local.folder_format != seen
          : local.key && (!format->encryption || format->encryption->kdf.salt != local.key_salt);
  if (same && changed) return std::unexpected(Error{kFolderFormatChanged});
  if (!format->encryption) {
    if (passphrase) {
      return std::unexpected(
          Error{"sync folder is not encrypted: it cannot be used with a passphrase"});
    }
    return FolderKey{std::nullopt, {}, false, std::move(seen)};
  }
  const Encryption& enc = *format->encryption;
  if (passphrase) {
    auto key = derive_key(*passphrase, enc.kdf);
    if (!key) return std::unexpected(key.error());
    if (check_value(*key) != enc.check) return std::unexpected(Error{kWrongPassphrase});
    return FolderKey{*key, enc.kdf.salt, true, std::move(seen)};
  }
  if (local.key && local.key_salt == enc.kdf.salt && check_value(*local.key) == enc.check) {
    return FolderKey{local.key, enc.kdf.salt, false, std::move(seen)};
  }
  return std::unexpected(Error{kNeedPassphrase});
}

// Settles which folder this round works in, against what the store recorded of it: refuses a
// folder whose plim-sync/ or format.json vanished or whose format changed, creates a new
// folder's format, makes this store a new device when the folder shows it is a copy, and queues
// every note again when the folder lost this device's segments. Answers the folder's key; the
// settings are read again when they changed.
Result<FolderKey> settle_folder(store::Db& db, const fs::path& folder,
                                const std::optional<std::string>& passphrase,
                                LocalSettings& local) {
  const bool same = local.folder == folder.string();
  // Whether path is there; a path the system cannot even look at (a link that loops) fails.
  const auto present = [](const fs::path& path) -> Result<bool> {
    std::error_code ec;
    const bool there = fs::exists(path, ec);
    if (ec) return std::unexpected(Error{"cannot open " + path.string() + ": " + ec.message()});
    return there;
  };
  auto root = present(sync_root(folder));
  if (!root) return std::unexpected(root.error());
  if (same && !*root) {
    return std::unexpected(Error{std::string(kSyncRootMissing) + sync_root(folder).string()});
  }
  auto has_format = present(format_path(folder));
  if (!has_format) return std::unexpected(has_format.error());
  std::optional<FolderKey> created;
  if (!*has_format) {
    if (same) {
      return std::unexpected(Error{std::string(kFormatMissing) + format_path(folder).string()});
    }
    auto made = create_format(folder, passphrase);
    if (!made) return std::unexpected(made.error());
    created = std::move(*made);
  }
  auto fk = created ? Result<FolderKey>(*created) : folder_key(folder, passphrase, local, same);
  if (!fk) return fk;

  // This device's newest segment is the one it numbered last (next_seq - 1): compaction keeps
  // it. A newer one was written by another store with this device id; none at all, or an older
  // one only, means the folder was emptied, replaced or restored since.
  const auto own = list_segments(folder, local.device_id);
  const bool copy = !own.empty() && own.back() >= local.next_seq;
  const bool lost =
      same && !copy && local.next_seq > 1 && (own.empty() || own.back() != local.next_seq - 1);
  if (copy) {
    if (auto r = become_new_device(db); !r) return std::unexpected(r.error());
  } else if (lost) {
    if (auto r = requeue_all(db); !r) return std::unexpected(r.error());
  }
  if (!same || fk->derived || local.folder_format != fk->format) {
    if (auto r = save_settings(db, folder.string(), fk->salt, fk->key, fk->format); !r) {
      return std::unexpected(r.error());
    }
  }
  auto reread = read_settings(db);
  if (!reread) return std::unexpected(reread.error());
  local = std::move(*reread);
  return fk;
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

// Reads every other device's segments numbered above what was applied, and applies the
// readable ones together. A device's applied number advances only over segments read whole
// (or up to one that holds every note), so a missing or unreadable one is read again later.
Result<Applied> receive(store::Db& db, const fs::path& folder, const LocalSettings& local,
                        const FolderKey& fk) {
  auto applied = applied_upto(db);
  if (!applied) return std::unexpected(applied.error());
  std::vector<NoteState> states;
  std::map<std::string, std::int64_t> upto;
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
  if (states.empty() && upto.empty()) return Applied{};
  return apply_states(db, states, upto);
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
  auto fk = settle_folder(db, folder, passphrase, *local);
  if (!fk) return std::unexpected(fk.error());
  RoundCounts counts;
  auto sent = send(db, folder, *local, *fk, options.compact_above);
  if (!sent) return std::unexpected(sent.error());
  counts.sent = *sent;
  auto got = receive(db, folder, *local, *fk);
  if (!got) return std::unexpected(got.error());
  counts.received = got->received;
  counts.conflicts = got->conflicts;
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
