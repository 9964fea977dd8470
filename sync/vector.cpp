// Version vector order and its JSON form.
#include "sync/vector.hpp"

namespace plim::sync {

namespace {
// A device missing from the map counts as 0, and looking it up with find leaves the vector
// unchanged.
std::int64_t at(const Vector& v, const std::string& device) {
  const auto it = v.find(device);
  return it == v.end() ? 0 : it->second;
}
}  // namespace

bool covered_by(const Vector& a, const Vector& b) {
  // Devices that only b holds need no check: a stands at 0 for them, which cannot exceed a counter
  // of 0 or more.
  for (const auto& [device, n] : a) {
    if (n > at(b, device)) return false;
  }
  return true;
}

Order compare(const Vector& a, const Vector& b) {
  // With a = {x:2, y:1} and b = {x:1, y:3}, x fails one way and y the other, so neither covers the
  // other and the result is kConcurrent.
  const bool a_le_b = covered_by(a, b);
  const bool b_le_a = covered_by(b, a);
  if (a_le_b && b_le_a) return Order::kEqual;
  if (a_le_b) return Order::kBefore;
  if (b_le_a) return Order::kAfter;
  return Order::kConcurrent;
}

Vector pointwise_max(const Vector& a, const Vector& b) {
  Vector out = a;
  for (const auto& [device, n] : b) {
    // Indexing adds a device missing from a at 0, so b's count then replaces it.
    auto& slot = out[device];
    if (n > slot) slot = n;
  }
  return out;
}

nlohmann::json to_json(const Vector& v) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [device, n] : v) {
    // Zeros are left out because absent means the same: {x:1, y:0} and {x:1} must give one
    // canonical text.
    if (n > 0) j[device] = n;
  }
  return j;
}

std::string canonical_text(const Vector& v) { return to_json(v).dump(); }

std::optional<Vector> vector_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Vector v;
  for (const auto& [device, n] : j.items()) {
    // An unsigned value above the int64 range reads as negative here.
    if (!n.is_number_integer() || n.get<std::int64_t>() < 0 ||
        n.get<std::int64_t>() > kMaxCounter) {
      return std::nullopt;
    }
    // A zero is valid input but is not stored, so a parsed vector holds positive counters only.
    if (n.get<std::int64_t>() > 0) v[device] = n.get<std::int64_t>();
  }
  return v;
}

}  // namespace plim::sync
