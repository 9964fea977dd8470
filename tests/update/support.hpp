// Helpers for the update tests: temporary folders, child processes, minisign keys, the loopback
// HTTP server, and hand-made archives.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plim::update::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view contents);
std::string base64(std::string_view bytes);

// Runs argv with stdin from /dev/null and its output appended to `log`; the exit status, or -1.
int run(const std::vector<std::string>& argv, const fs::path& log);

struct KeyPair {
  fs::path public_file, secret_file;
  std::string public_base64;  // base64 of the public key file, as the build configures it
};
// A password-less minisign key pair made by minisign itself in `dir`.
KeyPair make_keypair(const fs::path& dir, const std::string& name);
// Signs `file` with minisign (prehashed unless `legacy`) and returns the .minisig text.
std::string sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment,
                 bool legacy = false);

// server.py on 127.0.0.1 serving `root`, stopped by the destructor.
class Server {
 public:
  explicit Server(const fs::path& root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>/" + path

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// One ustar entry (header and padded data) and the end-of-archive blocks.
std::string tar_entry(std::string_view name, std::string_view contents, char type = '0',
                      std::string_view prefix = {},
                      std::string_view magic = std::string_view("ustar\0"
                                                                "00",
                                                                8));
std::string tar_end();
std::string gzip(std::string_view data);

}  // namespace plim::update::test
