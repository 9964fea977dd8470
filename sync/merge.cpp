// Version-vector merge of whole note states (a multi-value register per note).
#include "sync/merge.hpp"

#include <sodium.h>

#include <algorithm>
#include <ctime>

namespace plim::sync {

namespace {

bool has_vector(const NoteState& s, const Vector& v) {
  return std::any_of(s.versions.begin(), s.versions.end(),
                     [&](const Version& x) { return x.vector == v; });
}

std::string utc_minute(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

Merged merge(const NoteState& local, const NoteState& remote) {
  switch (compare(remote.vector, local.vector)) {
    case Order::kEqual:
    case Order::kBefore:
      if (!local.versions.empty()) return {MergeKind::kIgnore, local};
      break;
    case Order::kAfter:
      return {MergeKind::kTake, remote};
    case Order::kConcurrent:
      break;
  }
  // A version survives unless the other side has seen it and no longer holds it.
  std::vector<Version> kept;
  for (const auto& v : local.versions) {
    if (!covered_by(v.vector, remote.vector) || has_vector(remote, v.vector)) kept.push_back(v);
  }
  for (const auto& v : remote.versions) {
    if (!covered_by(v.vector, local.vector) && !has_vector(local, v.vector)) kept.push_back(v);
  }
  // Equal content written concurrently is one version.
  std::vector<Version> versions;
  for (auto& v : kept) {
    auto same = std::find_if(versions.begin(), versions.end(), [&](const Version& x) {
      return x.deleted == v.deleted && x.content == v.content;
    });
    if (same == versions.end()) {
      versions.push_back(std::move(v));
    } else {
      same->vector = pointwise_max(same->vector, v.vector);
    }
  }
  std::sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) {
    return canonical_text(a.vector) < canonical_text(b.vector);
  });
  NoteState out{local.id, pointwise_max(local.vector, remote.vector), std::move(versions)};
  return {MergeKind::kMerge, std::move(out)};
}

std::string conflict_copy_id(const std::string& note_id, const Vector& version_vector) {
  const std::string input = note_id + '\n' + canonical_text(version_vector);
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

std::string conflict_title(std::string_view title, std::int64_t updated_at_ms) {
  return std::string(title) + " (conflict " + utc_minute(updated_at_ms) + ")";
}

std::vector<NoteState> conflict_copies(const NoteState& s) {
  std::vector<NoteState> copies;
  const Version* shown = shown_version(s);
  for (const auto& v : s.versions) {
    if (v.deleted || &v == shown) continue;
    Version copy = v;
    copy.content.title = conflict_title(v.content.title, v.content.updated_at);
    copy.content.pinned = false;
    copies.push_back(NoteState{conflict_copy_id(s.id, v.vector), v.vector, {std::move(copy)}});
  }
  return copies;
}

}  // namespace plim::sync
