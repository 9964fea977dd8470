// The benchmark data generator: Zipf-like word choice from a fixed vocabulary.
#include "generator.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace plim::bench {
namespace {

// Common words first: the earlier a word, the more often it is drawn.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {
        "the",      "and",    "note",    "meeting", "plan",    "idea",  "list", "today",
        "tomorrow", "review", "draft",   "budget",  "travel",  "book",  "call", "email",
        "design",   "code",   "release", "bug",     "fix",     "team",  "week", "month",
        "garden",   "recipe", "music",   "health",  "reading", "write", "check"};
    // Then syllable words, enough for a realistic long tail.
    const char* syll[] = {"ka",  "lo",  "mi", "ren", "sto", "var", "bel", "dun", "fi", "gor",
                          "hal", "jin", "tu", "pe",  "qua", "ros", "sel", "tam", "ul", "wen"};
    std::mt19937_64 rng(7);
    while (w.size() < 3000) {
      std::string word;
      const int parts = 2 + static_cast<int>(rng() % 3);
      for (int i = 0; i < parts; ++i) word += syll[rng() % std::size(syll)];
      w.push_back(std::move(word));
    }
    // At rank 150 the common word is in roughly one note in five, as a frequent topic word is.
    w.insert(w.begin() + 150, kCommonWord);
    return w;
  }();
  return words;
}

class Words {
 public:
  explicit Words(std::uint64_t seed) : rng_(seed) {
    const auto& v = vocabulary();
    std::vector<double> weights(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) weights[i] = 1.0 / std::pow(i + 1.0, 0.9);
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }
  const std::string& next() { return vocabulary()[pick_(rng_)]; }
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // Words joined by spaces until the text is at least len characters long (at most len + 13:
  // no word is longer than 12 characters).
  std::string text(std::size_t len) {
    std::string out;
    while (out.size() < len) {
      if (!out.empty()) out += below(12) == 0 ? ".\n" : " ";
      out += next();
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::discrete_distribution<std::size_t> pick_;
};

}  // namespace

std::string make_document(std::size_t n, std::uint64_t seed) {
  Words words(seed);
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  const std::int64_t start = 1'700'000'000'000;  // Nov 2023, in ms
  for (std::size_t i = 0; i < n; ++i) {
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    const auto tag_count = words.below(6);
    for (std::uint64_t t = 0; t < tag_count; ++t) tags.push_back(words.next());
    const auto created = start + static_cast<std::int64_t>(i) * 60'000;
    notes.push_back({
        {"id", "bench-" + std::to_string(seed) + "-" + std::to_string(i)},
        {"title", words.text(5 + words.below(30))},
        {"body", words.text(200 + words.below(2787))},
        {"tags", std::move(tags)},
        {"pinned", words.below(20) == 0},
        {"created_at", created},
        {"updated_at", created + static_cast<std::int64_t>(words.below(86'400'000))},
    });
  }
  nlohmann::ordered_json doc = {{"notes", std::move(notes)}, {"version", 1}};
  return doc.dump();
}

store::Result<store::Db> make_store(const std::filesystem::path& path, std::size_t n,
                                    std::uint64_t seed) {
  auto db = store::Db::open(path);
  if (!db) return db;
  if (auto added = db->import_json(make_document(n, seed)); !added) {
    return std::unexpected(added.error());
  }
  return db;
}

}  // namespace plim::bench
