// Version vectors: per note, device id -> the number of changes that device made to it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace plim::sync {

using Vector = std::map<std::string, std::int64_t>;  // absent device = 0

enum class Order { kEqual, kBefore, kAfter, kConcurrent };

// How a stands to b: kBefore when b has seen everything a has and more.
Order compare(const Vector& a, const Vector& b);
// a <= b pointwise.
bool covered_by(const Vector& a, const Vector& b);
Vector pointwise_max(const Vector& a, const Vector& b);

// Compact JSON with members in byte order: equal vectors give equal text.
std::string canonical_text(const Vector& v);
nlohmann::json to_json(const Vector& v);
// nullopt unless an object of non-negative integers.
std::optional<Vector> vector_from_json(const nlohmann::json& j);

}  // namespace plim::sync
