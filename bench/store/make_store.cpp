// make-bench-store PATH N [SEED]: writes a store of N generated notes at PATH, for trying the
// program or the page with a large collection.
#include <cstdio>
#include <string>

#include "generator.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make-bench-store PATH N [SEED]\n");
    return 2;
  }
  const auto n = std::stoul(argv[2]);
  const auto seed = argc == 4 ? std::stoull(argv[3]) : 42ull;
  auto db = plim::bench::make_store(argv[1], n, seed);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  return 0;
}
