// The limits of a note, declared once: every door a note comes in by (create, update, tags,
// each importer, a restore, sync) holds it to these, so that no store keeps a note another
// machine would refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plim::store {

// An id is 1 to kMaxIdBytes bytes of UTF-8 (the store makes ids of about 24 hex digits; imports
// keep theirs when they are usable, and make a new one otherwise).
inline constexpr std::size_t kMaxIdBytes = 256;
// A note's title, body and tags together hold at most kMaxNoteBytes bytes: what one sync state
// carries (1 MB notes are merged routinely; a note of 16 MiB is a book).
inline constexpr std::size_t kMaxNoteBytes = std::size_t{16} << 20;
// A title is at most kMaxTitleBytes bytes; a tag, in its stored form, at most kMaxTagBytes; a note
// has at most kMaxTags tags.
inline constexpr std::size_t kMaxTitleBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxTagBytes = 256;
inline constexpr std::size_t kMaxTags = 1024;
// Times are milliseconds from 0001-01-01 to 9999-12-31 (UTC): the years a date can show.
inline constexpr std::int64_t kMinTimeMs = -62135596800000;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxTimeMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

// Whether id can name a note: 1 to kMaxIdBytes bytes of well-formed UTF-8.
bool usable_id(std::string_view id);
// Why id cannot name a note ("its id is empty"); nullopt when usable_id(id).
std::optional<std::string> id_beyond_limits(std::string_view id);
// Why a note whose title, body and tags hold text_bytes bytes together is too large ("its text is
// larger than 16 MiB"); nullopt when text_bytes <= kMaxNoteBytes.
std::optional<std::string> size_beyond_limits(std::size_t text_bytes);

// t brought into [kMinTimeMs, kMaxTimeMs].
constexpr std::int64_t clamp_time(std::int64_t t) {
  return t < kMinTimeMs ? kMinTimeMs : t > kMaxTimeMs ? kMaxTimeMs : t;
}
constexpr bool time_within_limits(std::int64_t t) { return t >= kMinTimeMs && t <= kMaxTimeMs; }

// Why a tag (in any form; it is measured as stored, normalize_tag) is beyond the limits, as a
// reason a user reads ("the tag is longer than 256 bytes"); nullopt when it is within them.
std::optional<std::string> tag_beyond_limits(std::string_view tag);

// Why a note's text is beyond the limits, as a reason a user reads ("its text is larger than 16
// MiB"), checked in this order: the title, the number of tags, each tag (as given: callers pass
// stored forms), then title, body and tags together. nullopt when the note is within them.
std::optional<std::string> text_beyond_limits(std::string_view title, std::string_view body,
                                              const std::vector<std::string>& tags);

// What sync carries: a note with a usable id whose whole text is within kMaxNoteBytes (times are
// brought within the years as it is sent). Older versions held notes to these limits only, so a
// note within them but beyond a limit of one field (title, a tag, the number of tags) was stored
// and sent by them: sync keeps carrying such notes rather than lose them. The reason a note sync
// cannot carry is left out ("its id is empty", "its text is larger than 16 MiB"); nullopt when
// sync carries it.
std::optional<std::string> sync_beyond_limits(std::string_view id, std::size_t text_bytes);

// The first 60 characters of a note's title (or id), with "\u2026" when cut: what names a note in
// a line that lists it. Bytes of ill-formed UTF-8 count as one character each.
std::string short_title(std::string_view title);

}  // namespace plim::store
