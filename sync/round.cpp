// The round: folder format and key, own segment, other devices' segments.
#include "sync/round.hpp"

#include <algorithm>
#include <cstddef>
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
Result<std::optional<FolderKey>> create_format(const SharedFolder& shared,
                                               const std::optional<std::string>& passphrase) {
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
  auto made = shared.create_format(fk.format);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::nullopt;
  return fk;
}

// `same`: the folder is the one this store synced through before, so its format must be the
// one the store recorded there; a store that keeps a key never takes a plain folder for it.
Result<FolderKey> folder_key(const SharedFolder& shared,
                             const std::optional<std::string>& passphrase,
                             const LocalSettings& local, bool same) {
  auto text = shared.read_format();
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(Error{"the sync folder's plim-sync/format.json is missing"});
  auto format = parse_format(**text);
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

// Whether this device's own folder holds a segment numbered at or above next_seq that opens as
// one this device wrote: another store file with this device id wrote it, so this one is a copy.
// Other files there (empty, damaged, foreign) are no proof; send skips over their names.
bool written_by_a_copy(const SharedFolder& shared, const LocalSettings& local,
                       const FolderKey& fk) {
  auto dir = shared.device(local.device_id, false);
  if (!dir || !*dir) return false;
  const auto own = (*dir)->segments(nullptr);
  for (auto it = own.rbegin(); it != own.rend() && *it >= local.next_seq; ++it) {
    auto bytes = (*dir)->read(*it);
    if (bytes && decode_segment(*bytes, fk.key ? &*fk.key : nullptr, local.device_id, *it)) {
      return true;
    }
  }
  return false;
}

// Whether this device's own folder still holds the newest segment it wrote (next_seq - 1;
// compaction keeps it). A device folder that cannot be opened counts as holding it: the round
// says what is wrong with it, and sending again would not get through either.
bool holds_newest(const SharedFolder& shared, const LocalSettings& local) {
  if (local.next_seq <= 1) return true;
  auto dir = shared.device(local.device_id, false);
  if (!dir) return true;
  if (!*dir) return false;
  const auto own = (*dir)->segments(nullptr);
  return std::binary_search(own.begin(), own.end(), local.next_seq - 1);
}

// Settles which folder this round works in, against what the store recorded of it: refuses a
// folder whose plim-sync/ or format.json vanished or whose format changed, creates a new
// folder's format, makes this store a new device when the folder shows it is a copy, and queues
// every note again when the folder lost this device's segments. Answers the folder's key; the
// settings are read again when they changed.
Result<FolderKey> settle_folder(store::Db& db, const SharedFolder& shared, const fs::path& folder,
                                const std::optional<std::string>& passphrase,
                                LocalSettings& local) {
  const bool same = local.folder == folder.string();
  auto format = shared.read_format();
  if (!format) return std::unexpected(format.error());
  std::optional<FolderKey> created;
  if (!*format) {
    if (same) {
      // Looked at without following anything: read_format already refused a link there.
      std::error_code ec;
      const bool root = fs::exists(fs::symlink_status(sync_root(folder), ec));
      if (!root) {
        return std::unexpected(Error{std::string(kSyncRootMissing) + sync_root(folder).string()});
      }
      return std::unexpected(Error{std::string(kFormatMissing) + format_path(folder).string()});
    }
    auto made = create_format(shared, passphrase);
    if (!made) return std::unexpected(made.error());
    created = std::move(*made);
  }
  auto fk = created ? Result<FolderKey>(*created) : folder_key(shared, passphrase, local, same);
  if (!fk) return fk;

  if (written_by_a_copy(shared, local, *fk)) {
    if (auto r = become_new_device(db); !r) return std::unexpected(r.error());
  } else if (same && !holds_newest(shared, local)) {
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

// Leaves out of pending the notes at the given indexes (ascending), saying so in skipped (with
// the reason given, or the one of a note too large for a segment).
void leave_out(Pending& pending, const std::vector<std::size_t>& indexes,
               std::vector<std::string>& skipped, const std::vector<std::string>& reasons = {}) {
  for (std::size_t k = indexes.size(); k-- > 0;) {
    const std::size_t i = indexes[k];
    const std::string why = k < reasons.size()
                                ? reasons[k]
                                : "larger than the " + std::to_string(kMaxSegmentBytes >> 20) +
                                      " MiB a segment may hold";
    skipped.push_back(named_note(pending.states[i]) + ": not sent (" + why + ")");
    pending.states.erase(pending.states.begin() + static_cast<std::ptrdiff_t>(i));
    pending.vector_texts.erase(pending.vector_texts.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Leaves out of pending the notes no other store would take (prepare_sent_state), each named
// in skipped; they stay queued, so every round names them until they are brought within the
// limits. The others are made ready to send.
void hold_to_limits(Pending& pending, std::vector<std::string>& skipped) {
  std::vector<std::size_t> beyond;
  std::vector<std::string> reasons;
  for (std::size_t i = 0; i < pending.states.size(); ++i) {
    if (auto why = prepare_sent_state(pending.states[i])) {
      beyond.push_back(i);
      reasons.push_back(std::move(*why));
    }
  }
  leave_out(pending, beyond, skipped, reasons);
}

// Writes pending as this device's segments numbered from seq, marks them sent and answers the
// last number written. On failure removes what it wrote, so no half batch stays.
Result<std::int64_t> write_batch(store::Db& db, const DeviceFolder& dir, Pending& pending,
                                 bool full, const FolderKey& fk, std::int64_t seq,
                                 std::size_t segment_bytes, std::vector<std::string>& skipped) {
  auto encoded = encode_segments(dir.id(), seq, full, pending.states, fk.key ? &*fk.key : nullptr,
                                 segment_bytes);
  const std::int64_t last = seq + static_cast<std::int64_t>(encoded.files.size()) - 1;
  if (last > kMaxSeq) {
    return std::unexpected(Error{"this device's segment numbers are used up in the sync folder"});
  }
  for (std::size_t i = 0; i < encoded.files.size(); ++i) {
    if (auto r = dir.write(seq + static_cast<std::int64_t>(i), encoded.files[i]); !r) {
      for (std::size_t j = 0; j < i; ++j) dir.remove(seq + static_cast<std::int64_t>(j));
      return std::unexpected(r.error());
    }
  }
  leave_out(pending, encoded.left_out, skipped);
  if (auto r = mark_sent(db, pending, last); !r) return std::unexpected(r.error());
  return last;
}

// Removes this device's segments numbered below seq (regular files of its own real folder only).
void remove_below(const DeviceFolder& dir, std::int64_t seq) {
  for (const std::int64_t old : dir.segments(nullptr)) {
    if (old >= seq) break;
    dir.remove(old);
  }
}

// Writes segments (numbered after) with the current state of every note, then removes this
// device's older segments. A reader that listed a removed segment cannot read it and skips it;
// the new ones hold every note, the last marked full, so readers advance over the gap they leave.
// A segment that cannot be removed stays: it is older than the new ones and harmless. Only
// regular files of this device's own real folder are removed.
Result<void> compact(store::Db& db, const DeviceFolder& dir, const FolderKey& fk,
                     std::int64_t after, std::size_t segment_bytes) {
  auto every = every_state(db);
  if (!every) return std::unexpected(every.error());
  const std::int64_t seq = after + 1;
  std::vector<std::string> ignored;  // notes too large were reported by the send
  hold_to_limits(*every, ignored);
  auto last = write_batch(db, dir, *every, true, fk, seq, segment_bytes, ignored);
  if (!last) return std::unexpected(last.error());
  remove_below(dir, seq);
  return {};
}

// The number of this device's next segment: after next_seq - 1 and after any segment of its own
// at or above next_seq, skipping names taken by other files. Those are not this device's
// segments (empty, damaged, or put there by someone else): they do not hold back its numbering,
// and are said in skipped.
std::int64_t next_number(const DeviceFolder& dir, const std::vector<std::int64_t>& own,
                         const LocalSettings& local, const FolderKey& fk,
                         std::vector<std::string>& skipped) {
  std::int64_t seq = std::max<std::int64_t>(local.next_seq, 1);
  for (auto it = own.rbegin(); it != own.rend() && *it >= seq; ++it) {
    auto bytes = dir.read(*it);
    if (bytes && decode_segment(*bytes, fk.key ? &*fk.key : nullptr, local.device_id, *it)) {
      seq = *it + 1;
      break;
    }
    skipped.push_back(dir.shown(*it) + ": skipped (not a segment this device wrote)");
  }
  while (std::binary_search(own.begin(), own.end(), seq)) ++seq;
  return seq;
}

// Sends the queued note states as this device's next segments, and compacts the device's folder
// when it then holds more than compact_above segments. A device folder that is not a real folder
// sends nothing (said in skipped); the notes stay queued.
Result<int> send(store::Db& db, const SharedFolder& shared, const LocalSettings& local,
                 const FolderKey& fk, const RoundOptions& options,
                 std::vector<std::string>& skipped) {
  auto pending = pending_states(db);
  if (!pending) return std::unexpected(pending.error());
  hold_to_limits(*pending, skipped);
  if (pending->states.empty()) return 0;
  auto dir = shared.device(local.device_id, true);
  if (!dir) {
    skipped.push_back(dir.error().message + ": nothing sent");
    return 0;
  }
  if (!*dir)
    return std::unexpected(Error{"cannot create " + device_dir({}, local.device_id).string()});
  const auto own = (*dir)->segments(nullptr);
  const std::int64_t seq = next_number(**dir, own, local, fk, skipped);
  auto last =
      write_batch(db, **dir, *pending, pending->all, fk, seq, options.segment_bytes, skipped);
  if (!last) return std::unexpected(last.error());
  const auto parts = static_cast<std::size_t>(*last - seq + 1);
  if (pending->all) {
    remove_below(**dir, seq);  // the batch holds every note: nothing older is needed
  } else if (own.size() + parts > options.compact_above) {
    if (auto r = compact(db, **dir, fk, *last, options.segment_bytes); !r) {
      return std::unexpected(r.error());
    }
  }
  return static_cast<int>(pending->states.size());
}

// Says in skipped when this device's own folder no longer holds the newest segment it wrote
// (removed or rolled back by someone else), and names what its folder holds that is not a segment.
void check_own(const SharedFolder& shared, const LocalSettings& local,
               std::vector<std::string>& skipped) {
  auto dir = shared.device(local.device_id, false);
  if (!dir) return;  // said by send when there is something to send
  if (!*dir) return;
  const auto own = (*dir)->segments(&skipped);
  const std::int64_t newest = local.next_seq - 1;
  if (newest >= 1 && (own.empty() || own.back() < newest)) {
    skipped.push_back((*dir)->shown(newest) +
                      ": missing (this device's newest segment was removed from the folder)");
  }
}

// The other devices' note states not applied yet, and the segment number up to which each
// device's are then applied.
struct Incoming {
  std::vector<NoteState> states;
  std::map<std::string, std::int64_t> upto;
};

// Reads every other device's segments numbered above what was applied. A device's applied
// number advances only over segments read whole (or up to the last of a batch that holds every
// note), so a missing or unreadable one is read again later. What cannot be read is said in
// skipped, except a segment modified less than kArrivingSeconds ago (still arriving) or one
// removed since it was listed.
Result<Incoming> incoming(store::Db& db, const SharedFolder& shared, const LocalSettings& local,
                          const FolderKey& fk, std::vector<std::string>& skipped) {
  auto applied = applied_upto(db);
  if (!applied) return std::unexpected(applied.error());
  Incoming in;
  std::vector<NoteState>& states = in.states;
  std::map<std::string, std::int64_t>& upto = in.upto;
  std::vector<std::string> devices = shared.devices(skipped);
  std::erase(devices, local.device_id);
  // Devices read before come first when there are more than the limit.
  std::stable_partition(devices.begin(), devices.end(),
                        [&](const std::string& d) { return applied->contains(d); });
  if (devices.size() > kMaxDevices) {
    skipped.push_back("plim-sync/devices: " + std::to_string(devices.size() - kMaxDevices) +
                      " device folders skipped (a round reads at most " +
                      std::to_string(kMaxDevices) + ")");
    devices.resize(kMaxDevices);
  }
  for (const auto& device : devices) {
    auto dir = shared.device(device, false);
    if (!dir) {
      skipped.push_back(dir.error().message);
      continue;
    }
    if (!*dir) continue;
    const DeviceFolder& d = **dir;
    const std::int64_t done = applied->contains(device) ? applied->at(device) : 0;
    const auto segments = d.segments(&skipped);
    if (done > 0 && (segments.empty() || segments.back() < done)) {
      skipped.push_back(d.shown(done) +
                        ": missing (applied here before; the folder no longer holds it or any "
                        "later segment of that device)");
    }
    std::int64_t next = done;
    bool gap = false;
    std::int64_t run_start = 0, prev = 0;  // the consecutive segments read whole just now
    std::optional<std::int64_t> beyond;    // the first segment read above a hole
    std::size_t read = 0;
    for (const std::int64_t seq : segments) {
      if (seq <= done) continue;
      if (++read > kMaxSegmentsARound) {
        skipped.push_back("plim-sync/devices/" + device + ": more than " +
                          std::to_string(kMaxSegmentsARound) +
                          " new segments: the rest are read by later rounds");
        break;
      }
      auto bytes = d.read(seq);
      std::optional<Segment> seg;
      if (bytes) seg = decode_segment(*bytes, fk.key ? &*fk.key : nullptr, device, seq);
      if (!seg) {
        if (!bytes && !bytes.error().message.empty()) {
          skipped.push_back(bytes.error().message);
        } else if (bytes && !d.arriving(seq)) {
          skipped.push_back(d.shown(seq) +
                            ": skipped (not a whole segment of this folder: damaged, truncated "
                            "or written with another key)");
        }
        gap = true;
        prev = 0;
        continue;
      }
      if (prev == 0 || seq != prev + 1) run_start = seq;
      prev = seq;
      if ((seg->full && run_start <= seg->first) || (!gap && seq == next + 1)) {
        next = seq;
        gap = false;
      } else {
        gap = true;
        if (!beyond) beyond = seq;
      }
      for (const std::string& line : seg->left_out) skipped.push_back(d.shown(seq) + ": " + line);
      for (auto& n : seg->notes) states.push_back(std::move(n));
    }
    if (beyond && *beyond > next &&
        !std::binary_search(segments.begin(), segments.end(), next + 1) && !d.arriving(*beyond)) {
      skipped.push_back(d.shown(next + 1) +
                        ": missing while later segments of that device arrived");
    }
    if (next != done) upto[device] = next;
  }
  return in;
}

// Applies the readable new segments of every other device together.
Result<Applied> receive(store::Db& db, const SharedFolder& shared, const LocalSettings& local,
                        const FolderKey& fk, MassDeletion mass_deletion,
                        std::vector<std::string>& skipped) {
  auto in = incoming(db, shared, local, fk, skipped);
  if (!in) return std::unexpected(in.error());
  if (in->states.empty() && in->upto.empty()) return Applied{};
  return apply_states(
      db, in->states, in->upto,
      mass_deletion == MassDeletion::kApply ? Deletions::kApply : Deletions::kGuard);
}

// Marks every note the other devices' new segments would remove as edited here; answers how
// many were marked. What cannot be read is said by the receive that follows.
Result<int> keep_removed(store::Db& db, const SharedFolder& shared, const LocalSettings& local,
                         const FolderKey& fk) {
  std::vector<std::string> said_later;
  auto in = incoming(db, shared, local, fk, said_later);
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
  auto shared = SharedFolder::open(folder);
  if (!shared) return std::unexpected(shared.error());
  auto local = read_settings(db);
  if (!local) return std::unexpected(local.error());
  RoundCounts counts;
  if (local->folder == folder.string()) check_own(*shared, *local, counts.skipped);
  auto fk = settle_folder(db, *shared, folder, passphrase, *local);
  if (!fk) return std::unexpected(fk.error());
  if (options.mass_deletion == MassDeletion::kKeep) {
    auto kept = keep_removed(db, *shared, *local, *fk);
    if (!kept) return std::unexpected(kept.error());
    counts.kept = *kept;
  }
  auto sent = send(db, *shared, *local, *fk, options, counts.skipped);
  if (!sent) return std::unexpected(sent.error());
  counts.sent = *sent;
  auto got = receive(db, *shared, *local, *fk, options.mass_deletion, counts.skipped);
  if (!got) return std::unexpected(got.error());
  counts.received = got->received;
  counts.conflicts = got->conflicts;
  counts.merged = got->merged;
  counts.withheld = static_cast<int>(got->withheld.size());
  if (counts.skipped.size() > kMaxSkippedLines) {
    const std::size_t more = counts.skipped.size() - (kMaxSkippedLines - 1);
    counts.skipped.resize(kMaxSkippedLines - 1);
    counts.skipped.push_back("and " + std::to_string(more) + " more parts of the folder skipped");
  }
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
