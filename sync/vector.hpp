// Version vectors: per note, device id -> the number of changes that device made to it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace plim::sync {

using Vector = std::map<std::string, std::int64_t>;  // absent device = 0

// The highest counter a vector may hold: 2^53, the largest integer every JSON reader keeps
// exactly. A note's own counter grows by one per local change, so no real note comes near it;
// a larger one read from a folder is refused, and this device's next change can never
// overflow the store's counter.
inline constexpr std::int64_t kMaxCounter = std::int64_t{1} << 53;

enum class Order { kEqual, kBefore, kAfter, kConcurrent };

// How a stands to b: kBefore when b has seen everything a has and more.
Order compare(const Vector& a, const Vector& b);
// a <= b pointwise.
bool covered_by(const Vector& a, const Vector& b);
Vector pointwise_max(const Vector& a, const Vector& b);

// Compact JSON with members in byte order: equal vectors give equal text.
std::string canonical_text(const Vector& v);
nlohmann::json to_json(const Vector& v);
// nullopt unless an object of integers from 0 to kMaxCounter.
std::optional<Vector> vector_from_json(const nlohmann::json& j);

}  // namespace plim::sync
