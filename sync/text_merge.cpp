// Three-way text merge through git_merge_file.
#include "sync/text_merge.hpp"

#include <git2.h>

#include <memory>

namespace plim::sync {

namespace {

// libgit2 wants one initialisation per process before any call; it is never shut down, as
// other users in the process may rely on it.
void init_once() {
  static const int initialised = git_libgit2_init();
  (void)initialised;
}

git_merge_file_input input_of(std::string_view text) {
  git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
  in.ptr = text.data();
  in.size = text.size();
  in.mode = 0100644;
  return in;
}

struct ResultFree {
  void operator()(git_merge_file_result* r) const {
    git_merge_file_result_free(r);
    delete r;
  }
};

}  // namespace

std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs) {
  if (ours == theirs || theirs == base) return std::string(ours);
  if (ours == base) return std::string(theirs);
  init_once();
  const git_merge_file_input ancestor = input_of(base);
  const git_merge_file_input mine = input_of(ours);
  const git_merge_file_input other = input_of(theirs);
  git_merge_file_options opts = GIT_MERGE_FILE_OPTIONS_INIT;
  std::unique_ptr<git_merge_file_result, ResultFree> out(new git_merge_file_result{});
  if (git_merge_file(out.get(), &ancestor, &mine, &other, &opts) != 0) return std::nullopt;
  if (!out->automergeable) return std::nullopt;
  return std::string(out->ptr == nullptr ? "" : out->ptr, out->len);
}

}  // namespace plim::sync
