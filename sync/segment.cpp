// Segment encoding and decoding.
#include "sync/segment.hpp"

#include <nlohmann/json.hpp>

#include "sync/segment_reader.hpp"

namespace plim::sync {

namespace {

// Turns note states into segment files and back. On the way out each note becomes JSON text first,
// so its size is known before the notes are cut into files, and only then is a header joined on
// and, with a key, the whole sealed. On the way in the magic line must suit the key given, then
// the body is unsealed, parsed and freed of states that may not be admitted. Device and number are
// both in the body and in the name the seal is bound to.
constexpr std::string_view kPlainMagic = "plim-sync segment 1 plain\n";
constexpr std::string_view kSealedMagic = "plim-sync segment 1 sealed\n";

// An upper bound of a file's bytes beside its notes: magic line, header members (numbers of at
// most 16 digits), the sealed form's header and tag.
constexpr std::size_t kOverhead = 512;

// Sealing and unsealing must build this name alike, or no sealed segment opens: number 7 of device
// "a" gives "a/7".
std::string bound_name(std::string_view device, std::int64_t seq) {
  return std::string(device) + "/" + std::to_string(seq);
}

// The replace handler puts U+FFFD where a note holds invalid UTF-8; the default handler would
// throw and stop the whole encoding.
std::string note_text(const NoteState& n) {
  return to_json(n).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The file holding notes (each already as JSON text).
std::string file_of(std::string_view device, std::int64_t seq, bool full, std::int64_t first,
                    const std::vector<std::string>& notes, std::size_t begin, std::size_t end,
                    const Key* key) {
  std::string body = "{\"device\":" + nlohmann::json(device).dump();
  // Written only when an earlier segment belongs to the batch: for 5, 6 and 7 the last file says
  // 5, while a lone segment omits it and the reader falls back to its own number.
  if (full && first != 0 && first != seq) body += ",\"first\":" + std::to_string(first);
  body += ",\"format\":1,\"full\":";
  body += full ? "true" : "false";
  body += ",\"notes\":[";
  for (std::size_t i = begin; i < end; ++i) {
    if (i != begin) body += ',';
    body += notes[i];
  }
  body += "],\"seq\":" + std::to_string(seq) + "}";
  if (key == nullptr) return std::string(kPlainMagic) + body;
  return std::string(kSealedMagic) + seal(*key, body, bound_name(device, seq));
}

// The segment without the note states that admit_remote_state refuses.
std::optional<Segment> admitted(std::optional<Segment> seg) {
  if (seg) {
    std::erase_if(seg->notes, [&](NoteState& n) {
      std::string named = named_note(n);  // before admit_remote_state may change n
      std::string why;
      if (admit_remote_state(n, &why)) return false;
      seg->left_out.push_back(std::move(named) + ": left out (" + why + ")");
      return true;
    });
  }
  return seg;
}

}  // namespace

std::string encode_segment(const Segment& s, const Key* key) {
  std::vector<std::string> notes;
  notes.reserve(s.notes.size());
  for (const auto& n : s.notes) notes.push_back(note_text(n));
  return file_of(s.device, s.seq, s.full, s.first, notes, 0, notes.size(), key);
}

EncodedSegments encode_segments(std::string_view device, std::int64_t seq, bool full,
                                const std::vector<NoteState>& notes, const Key* key,
                                std::size_t max_bytes) {
  // With max_bytes at 512 or less the room is 0: every note is left out and one segment without
  // notes remains.
  const std::size_t room = max_bytes > kOverhead ? max_bytes - kOverhead : 0;
  EncodedSegments out;
  std::vector<std::string> texts;
  texts.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::string t = note_text(notes[i]);
    if (t.size() + 1 > room) {
      out.left_out.push_back(i);
    } else {
      texts.push_back(std::move(t));
    }
  }
  // Cut points: each part's notes fit in room (a comma each).
  std::vector<std::size_t> ends;
  std::size_t used = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // With room 100 and texts of 40, 50 and 30 bytes, used grows to 41, then 92; the third would
    // make 123, so a cut falls before it. As each text fits alone, no part before a cut is empty.
    if (used + texts[i].size() + 1 > room) {
      ends.push_back(i);
      used = 0;
    }
    used += texts[i].size() + 1;
  }
  ends.push_back(texts.size());
  std::size_t begin = 0;
  for (std::size_t p = 0; p < ends.size(); ++p) {
    const bool last = p + 1 == ends.size();
    const std::int64_t n = seq + static_cast<std::int64_t>(p);
    // Only the last part is marked full, so a batch that was cut off before it does not pass for
    // the whole state.
    out.files.push_back(file_of(device, n, full && last, seq, texts, begin, ends[p], key));
    begin = ends[p];
  }
  return out;
}

std::optional<Segment> decode_segment(std::string_view bytes, const Key* key,
                                      std::string_view device, std::int64_t seq) {
  if (key == nullptr) {
    if (!bytes.starts_with(kPlainMagic)) return std::nullopt;
    return admitted(read_segment_json(bytes.substr(kPlainMagic.size()), device, seq));
  }
  // A plain segment is refused here even if well formed; there is no fallback to reading it
  // without the key.
  if (!bytes.starts_with(kSealedMagic)) return std::nullopt;
  auto opened = unseal(*key, bytes.substr(kSealedMagic.size()), bound_name(device, seq));
  if (!opened) return std::nullopt;
  return admitted(read_segment_json(*opened, device, seq));
}

}  // namespace plim::sync
