// Three-way text merge through git_merge_file, from libgit2 loaded on the first merge.
#include "sync/text_merge.hpp"

#include <git2.h>

#include <iostream>
#include <memory>

#include "base/shared_library.hpp"

namespace plim::sync {

namespace {

// libgit2's entry points this file calls, typed by the header's declarations.
struct Git2 {
  base::SharedLibrary library;
  decltype(&git_merge_file) merge_file = nullptr;
  decltype(&git_merge_file_result_free) result_free = nullptr;
};

// Opens the library by the SONAME found at configure time and runs its one initialisation per
// process (it is never shut down, as other users in the process may rely on it).
std::expected<Git2, base::LoadError> load() {
  auto lib = base::SharedLibrary::open(PLIM_GIT2_SONAME);
  if (!lib) return std::unexpected(std::move(lib.error()));
  Git2 api{std::move(*lib)};
  decltype(&git_libgit2_init) init = nullptr;
  base::LoadError why;
  if (!api.library.bind("git_libgit2_init", init, why) ||
      !api.library.bind("git_merge_file", api.merge_file, why) ||
      !api.library.bind("git_merge_file_result_free", api.result_free, why)) {
    return std::unexpected(std::move(why));
  }
  if (init() < 0) return std::unexpected(base::LoadError{"libgit2 failed to initialise"});
  return api;
}

// The loaded library, or null when it could not be loaded (said once on standard error). Loaded
// by the first caller, from whichever thread; never unloaded, since libgit2 leaves thread-local
// state whose destructors live in it.
const Git2* git2() {
  static const Git2* const loaded = []() -> const Git2* {
    const auto kept = base::keep_loaded(load());
    if (!kept) {
      std::cerr << "[plim] sync: cannot merge texts, so concurrent edits become conflict copies: "
                << kept.error().message << '\n';
      return nullptr;
    }
    return *kept;
  }();
  return loaded;
}

git_merge_file_input input_of(std::string_view text) {
  git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
  in.ptr = text.data();
  in.size = text.size();
  in.mode = 0100644;
  return in;
}

}  // namespace

std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs) {
  if (ours == theirs || theirs == base) return std::string(ours);
  if (ours == base) return std::string(theirs);
  const Git2* git = git2();
  if (git == nullptr) return std::nullopt;
  const git_merge_file_input ancestor = input_of(base);
  const git_merge_file_input mine = input_of(ours);
  const git_merge_file_input other = input_of(theirs);
  git_merge_file_options opts = GIT_MERGE_FILE_OPTIONS_INIT;
  const auto free_result = [git](git_merge_file_result* r) {
    git->result_free(r);
    delete r;
  };
  std::unique_ptr<git_merge_file_result, decltype(free_result)> out(new git_merge_file_result{},
                                                                     free_result);
  if (git->merge_file(out.get(), &ancestor, &mine, &other, &opts) != 0) return std::nullopt;
  if (!out->automergeable) return std::nullopt;
  return std::string(out->ptr == nullptr ? "" : out->ptr, out->len);
}

}  // namespace plim::sync
