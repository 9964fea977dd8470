// Segment files: a header (format, device, number, whether it holds every note) and whole note
// states, as JSON behind a magic line, sealed as a whole in an encrypted folder.
// What a segment proves of its writer: sealed, that a holder of the folder's key wrote these
// exact bytes for this device folder and number (a segment altered, cut short, extended, moved
// to another name or replayed under another number does not open); not which device wrote it,
// since every device holds the same key. In a plain folder, nothing: anyone who can write the
// folder can write as any device, and a forged state whose vector claims to have seen the local
// one replaces it (a deletion included): only the key keeps such states out, which is why a
// store that keeps a key never takes its folder for a plain one. States beyond the limits of
// note_state.hpp are left out either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/crypto.hpp"
#include "sync/note_state.hpp"

namespace plim::sync {

struct Segment {
  std::string device;
  std::int64_t seq = 0;
  // true: the device's state of every note it knows, so no earlier segment of it is needed.
  bool full = false;
  std::vector<NoteState> notes;
  // With full: the first of the consecutive segments of this device that together hold every note
  // (written as one batch, this one last); 0 or seq when this segment alone holds them.
  std::int64_t first = 0;
  // When read: a line for each note state left out because admit_remote_state refused it,
  // naming the note and the reason ("note "<title>" (<id>): left out (<reason>)").
  std::vector<std::string> left_out = {};
};

// key: nullptr for a folder in the clear.
std::string encode_segment(const Segment& s, const Key* key);

struct EncodedSegments {
  std::vector<std::string> files;     // the segments numbered seq, seq + 1, ...
  std::vector<std::size_t> left_out;  // indexes of notes too large for any segment, not encoded
};

// The notes, in order, as consecutive segments numbered from seq, each file at most max_bytes
// (kMaxSegmentBytes in a round; a note is never split). With full, the last segment is marked
// full with first = seq: together they hold every note. No notes give one segment holding none.
EncodedSegments encode_segments(std::string_view device, std::int64_t seq, bool full,
                                const std::vector<NoteState>& notes, const Key* key,
                                std::size_t max_bytes);
// nullopt when the bytes are not a whole segment of this format written by `device` as number
// `seq` (truncated, foreign, under another key, or in the clear where a key is expected): such a
// file is skipped and read again on a later round. A note state that admit_remote_state refuses
// is left out and the others kept.
std::optional<Segment> decode_segment(std::string_view bytes, const Key* key,
                                      std::string_view device, std::int64_t seq);

}  // namespace plim::sync
