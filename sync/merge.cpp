// Version-vector merge of whole note states (a multi-value register per note), and the note a
// state shows: its concurrent versions merged three ways, or the latest with conflict copies.
#include "sync/merge.hpp"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <numeric>
#include <tuple>

#include "sync/content_merge.hpp"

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

std::int64_t changes(const Vector& v) {
  return std::accumulate(v.begin(), v.end(), std::int64_t{0},
                         [](std::int64_t sum, const auto& e) { return sum + e.second; });
}

// A total order of bases: a base that has seen more comes later, whatever device it is on.
bool base_before(const Base& a, const Base& b) {
  return std::forward_as_tuple(changes(a.vector), canonical_text(a.vector), a.title, a.body, a.tags,
                               a.pinned) < std::forward_as_tuple(changes(b.vector),
                                                                 canonical_text(b.vector), b.title,
                                                                 b.body, b.tags, b.pinned);
}

const std::optional<Base>& greater_base(const std::optional<Base>& a,
                                        const std::optional<Base>& b) {
  if (!a) return b;
  if (!b) return a;
  return base_before(*a, *b) ? b : a;
}

bool same_live(const NoteState& a, const NoteState& b) {
  const auto live = [](const NoteState& s) {
    std::vector<const Version*> out;
    for (const auto& v : s.versions) {
      if (!v.deleted) out.push_back(&v);
    }
    return out;
  };
  const auto x = live(a);
  const auto y = live(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](const Version* p, const Version* q) { return *p == *q; });
}

// The live versions of a state as canonical text. Two states at one vector hold the same versions
// unless a device was fed a forged or damaged one; then both devices settle on the greater text.
std::string live_text(const NoteState& s) {
  nlohmann::json all = to_json(s);
  nlohmann::json live = nlohmann::json::array();
  for (auto& v : all["versions"]) {
    if (!v["deleted"].get<bool>()) live.push_back(std::move(v));
  }
  return live.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool same_text(const Content& a, const Content& b) {
  return a.title == b.title && a.body == b.body && a.tags == b.tags && a.pinned == b.pinned;
}

const Base* common_base(const std::vector<const Version*>& live) {
  const Base* best = nullptr;
  for (const Version* v : live) {
    if (!v->base) continue;
    const bool common = std::all_of(live.begin(), live.end(), [&](const Version* w) {
      return covered_by(v->base->vector, w->vector);
    });
    if (common && (best == nullptr || base_before(*best, *v->base))) best = &*v->base;
  }
  return best;
}

}  // namespace

Merged merge(const NoteState& local, const NoteState& remote) {
  switch (compare(remote.vector, local.vector)) {
    case Order::kEqual:
      if (!local.versions.empty() && !same_live(local, remote) &&
          live_text(remote) > live_text(local)) {
        return {MergeKind::kTake, remote};
      }
      [[fallthrough]];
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
      same->base = greater_base(same->base, v.base);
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

Resolved resolve(const NoteState& s) {
  std::vector<const Version*> live;
  for (const auto& v : s.versions) {
    if (!v.deleted) live.push_back(&v);
  }
  Resolved out;
  if (live.empty()) return out;
  if (live.size() > 1) {
    std::sort(live.begin(), live.end(), [](const Version* a, const Version* b) {
      return canonical_text(a->vector) < canonical_text(b->vector);
    });
    if (const Base* base = common_base(live)) {
      std::optional<Content> merged = live[0]->content;
      for (std::size_t i = 1; merged && i < live.size(); ++i) {
        merged = merge_content(*base, *merged, live[i]->content);
      }
      if (merged) {
        out.content = std::move(merged);
        out.merged = true;
        return out;
      }
    }
  }
  out.shown = shown_version(s);
  out.content = out.shown->content;
  return out;
}

std::vector<NoteState> conflict_copies(const NoteState& s) {
  return conflict_copies(s, resolve(s));
}

std::vector<NoteState> conflict_copies(const NoteState& s, const Resolved& r) {
  std::vector<NoteState> copies;
  if (r.merged) return copies;
  const Version* shown = r.shown;
  for (const auto& v : s.versions) {
    if (v.deleted || &v == shown) continue;
    // A version that differs from the shown one in its place in the Trash but not in its text
    // holds nothing the note does not show.
    if (shown != nullptr && v.content.trashed_at != shown->content.trashed_at &&
        same_text(v.content, shown->content)) {
      continue;
    }
    Version copy = v;
    copy.content.title = conflict_title(v.content.title, v.content.updated_at);
    copy.content.pinned = false;
    copy.base.reset();
    copies.push_back(NoteState{conflict_copy_id(s.id, v.vector), v.vector, {std::move(copy)}});
  }
  return copies;
}

}  // namespace plim::sync
