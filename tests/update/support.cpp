// Test helpers: processes through posix_spawn, archives and gzip built by hand.
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace plim::update::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "plim-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

int run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

KeyPair make_keypair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  if (run({PLIM_MINISIGN, "-G", "-W", "-p", k.public_file, "-s", k.secret_file},
          dir / "minisign.log") != 0)
    throw std::runtime_error("minisign -G failed");
  k.public_base64 = base64(read_file(k.public_file));
  return k;
}

std::string sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment,
                 bool legacy) {
  fs::path sig = file.string() + ".minisig";
  fs::remove(sig);
  std::vector<std::string> argv = {PLIM_MINISIGN, "-S", "-s", key.secret_file, "-m", file,
                                   "-x",          sig,  "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run(argv, file.parent_path() / "minisign.log") != 0)
    throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

Server::Server(const fs::path& root) {
  fs::path port_file = root / ".port";
  pid_ = spawn({PLIM_PYTHON, PLIM_TEST_SERVER, root, port_file}, root / ".server.log");
  if (pid_ < 0) throw std::runtime_error("cannot start the test server");
  for (int i = 0; i < 400 && !fs::exists(port_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port_ = std::atoi(read_file(port_file).c_str());
  if (port_ <= 0) throw std::runtime_error("the test server did not start");
}

Server::~Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Server::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string tar_entry(std::string_view name, std::string_view contents, char type,
                      std::string_view prefix, std::string_view magic) {
  std::string header(512, '\0');
  auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
  char number[32];
  put(0, name);
  put(100, "0000755");
  put(108, "0000000");
  put(116, "0000000");
  std::snprintf(number, sizeof number, "%011zo", contents.size());
  put(124, number);
  put(136, "00000000000");
  header[156] = type;
  put(257, magic);
  put(345, prefix);
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string_view(number, 7));  // six digits and a NUL, then the space already there
  std::string data(contents);
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return header + data;
}

std::string tar_end() { return std::string(1024, '\0'); }

std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace plim::update::test
