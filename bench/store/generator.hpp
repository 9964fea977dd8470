// Deterministic note collections for benchmarks: an import document of N notes with word bodies
// and tags, and a store filled from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "store/db.hpp"

namespace plim::bench {

// A word that about one generated note in five contains (its prefix finds those), and one that
// none contains.
inline constexpr char kCommonWord[] = "project";
inline constexpr char kMissingWord[] = "zqxjvw";

// An import document ({"notes": [...]}) of n notes: titles of 2-6 words, bodies of 200-3,000
// characters of words, 0-5 tags, about one in twenty pinned, distinct ids and times. The same
// n and seed give the same text.
std::string make_document(std::size_t n, std::uint64_t seed = 42);

// Opens (creating) the store at path and imports make_document(n, seed) into it.
store::Result<store::Db> make_store(const std::filesystem::path& path, std::size_t n,
                                    std::uint64_t seed = 42);

}  // namespace plim::bench
