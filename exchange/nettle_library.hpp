// nettle's MD5 and base64 decoding, opened on the first Evernote import rather than when the
// program starts.
#pragma once

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <expected>

#include "base/shared_library.hpp"

namespace plim::exchange {

// The nettle entry points the Evernote reader calls, typed by the header's declarations.
struct NettleLibrary {
  base::SharedLibrary library;
  decltype(&nettle_md5_init) md5_start = nullptr;
  decltype(&nettle_md5_update) md5_add = nullptr;
  decltype(&nettle_md5_digest) md5_finish = nullptr;
  decltype(&nettle_base64_decode_init) base64_start = nullptr;
  decltype(&nettle_base64_decode_update) base64_add = nullptr;
  decltype(&nettle_base64_decode_final) base64_finish = nullptr;
};

// nettle, loaded by the SONAME found at configure time by the first caller (any thread) and kept
// for the process's life; or, when it cannot be loaded, the dynamic loader's text, the same answer
// to every later caller.
const std::expected<const NettleLibrary*, base::LoadError>& nettle_library();

}  // namespace plim::exchange
