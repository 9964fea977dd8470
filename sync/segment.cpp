// Segment encoding and decoding.
#include "sync/segment.hpp"

#include <nlohmann/json.hpp>

#include "sync/segment_reader.hpp"

namespace plim::sync {

namespace {

constexpr std::string_view kPlainMagic = "plim-sync segment 1 plain\n";
constexpr std::string_view kSealedMagic = "plim-sync segment 1 sealed\n";

std::string bound_name(std::string_view device, std::int64_t seq) {
  return std::string(device) + "/" + std::to_string(seq);
}

// The segment without the note states that admit_remote_state refuses.
std::optional<Segment> admitted(std::optional<Segment> seg) {
  if (seg) std::erase_if(seg->notes, [](NoteState& n) { return !admit_remote_state(n); });
  return seg;
}

}  // namespace

std::string encode_segment(const Segment& s, const Key* key) {
  nlohmann::json notes = nlohmann::json::array();
  for (const auto& n : s.notes) notes.push_back(to_json(n));
  const std::string body = nlohmann::json{
      {"format", 1},
      {"device", s.device},
      {"seq", s.seq},
      {"full", s.full},
      {"notes",
       std::move(notes)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (key == nullptr) return std::string(kPlainMagic) + body;
  return std::string(kSealedMagic) + seal(*key, body, bound_name(s.device, s.seq));
}

std::optional<Segment> decode_segment(std::string_view bytes, const Key* key,
                                      std::string_view device, std::int64_t seq) {
  if (key == nullptr) {
    if (!bytes.starts_with(kPlainMagic)) return std::nullopt;
    return admitted(read_segment_json(bytes.substr(kPlainMagic.size()), device, seq));
  }
  if (!bytes.starts_with(kSealedMagic)) return std::nullopt;
  auto opened = unseal(*key, bytes.substr(kSealedMagic.size()), bound_name(device, seq));
  if (!opened) return std::nullopt;
  return admitted(read_segment_json(*opened, device, seq));
}

}  // namespace plim::sync
