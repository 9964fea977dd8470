// minisign key and signature parsing and verification against files made by minisign itself.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support.hpp"
#include "update/base64.hpp"

namespace plim::update {
namespace {

using namespace test;

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new KeyPair(make_keypair(dir_->path(), "main"));
    other_ = new KeyPair(make_keypair(dir_->path(), "other"));
    write_file(dir_->path() / "data", data());
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  static std::string data() { return "the package bytes\n"; }
  static PublicKey public_key(const KeyPair& k) {
    auto key = parse_public_key(read_file(k.public_file));
    EXPECT_TRUE(key) << key.error();
    return *key;
  }
  // Parses and verifies; "" on success, else the first error.
  static std::string check(const std::string& sig_text, const KeyPair& key,
                           const std::string& signed_data = data()) {
    auto sig = parse_signature(sig_text);
    if (!sig) return sig.error();
    auto ok = verify(public_key(key), *sig, signed_data);
    return ok ? "" : ok.error();
  }

  static TempDir* dir_;
  static KeyPair* key_;
  static KeyPair* other_;
};
TempDir* Minisign::dir_ = nullptr;
KeyPair* Minisign::key_ = nullptr;
KeyPair* Minisign::other_ = nullptr;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

// Decodes a base64 line, lets `edit` change the bytes, and encodes it again.
std::string rewrite(const std::string& line, const std::function<void(std::string&)>& edit) {
  auto bytes = decode_base64(line, "line");
  EXPECT_TRUE(bytes);
  edit(*bytes);
  return base64(*bytes);
}

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
  EXPECT_EQ(check(sign(dir_->path() / "data", *key_, "version:1.3.0"), *key_), "");
  EXPECT_EQ(check(sign(dir_->path() / "data", *key_, "version:1.3.0", /*legacy=*/true), *key_), "");
  auto sig = parse_signature(sign(dir_->path() / "data", *key_, "version:1.3.0 file:x"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->trusted_comment, "version:1.3.0 file:x");
}

TEST_F(Minisign, RejectsOtherKeysAndOtherData) {
  for (bool legacy : {false, true}) {
    std::string sig = sign(dir_->path() / "data", *key_, "version:1.3.0", legacy);
    EXPECT_EQ(check(sig, *other_), "The update was signed with a different key");
    EXPECT_EQ(check(sig, *key_, data() + "x"), "The update's signature does not match its package");
  }
}

TEST_F(Minisign, SignatureFileEdgeCases) {
  const std::string good = sign(dir_->path() / "data", *key_, "version:1.3.0");
  const auto lines = split_lines(good);
  ASSERT_EQ(lines.size(), 4u);
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::string error;  // "" when it verifies
  } cases[] = {
      {"as written", [&] { return good; }, ""},
      {"CRLF line ends", [&] { return join_lines(lines, "\r\n"); }, ""},
      {"wrong length",
       [&] {
         auto l = lines;
         l[1] = rewrite(l[1], [](std::string& b) { b.pop_back(); });
         return join_lines(l);
       },
       "The update signature has a wrong length"},
      {"bad base64",
       [&] {
         auto l = lines;
         l[1][5] = '!';
         return join_lines(l);
       },
       "The update signature is not valid base64"},
      {"unknown algorithm",
       [&] {
         auto l = lines;
         l[1] = rewrite(l[1], [](std::string& b) { b[1] = 'X'; });
         return join_lines(l);
       },
       "The update signature uses an unknown algorithm"},
      {"no trusted comment",
       [&] {
         return join_lines({lines[0], lines[1], lines[3]});
       },
       "The update signature is not a minisign signature"},
      {"extra line", [&] { return good + "more\n"; },
       "The update signature is not a minisign signature"},
      {"empty", [] { return std::string(); }, "The update signature is not a minisign signature"},
      {"binary", [] { return std::string("\x00\xff\x01\n\n\n", 6); },
       "The update signature is not a minisign signature"},
      {"global signature wrong length",
       [&] {
         auto l = lines;
         l[3] = rewrite(l[3], [](std::string& b) { b.resize(63); });
         return join_lines(l);
       },
       "The update signature's trusted comment signature has a wrong length"},
      {"trusted comment altered",
       [&] {
         auto l = lines;
         l[2] = "trusted comment: version:9.9.9";
         return join_lines(l);
       },
       "The update signature's trusted comment is not authentic"},
      {"signature altered",
       [&] {
         auto l = lines;
         l[1] = rewrite(l[1], [](std::string& b) { b[20] ^= 1; });
         return join_lines(l);
       },
       "The update's signature does not match its package"},
      {"key id altered",
       [&] {
         auto l = lines;
         l[1] = rewrite(l[1], [](std::string& b) { b[3] ^= 1; });
         return join_lines(l);
       },
       "The update was signed with a different key"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.make(), *key_), c.error) << c.name;
}

TEST_F(Minisign, PublicKeyEdgeCases) {
  const auto lines = split_lines(read_file(key_->public_file));
  ASSERT_EQ(lines.size(), 2u);
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no comment line", lines[1] + "\n", "The update public key is not a minisign public key"},
      {"bad base64", lines[0] + "\n" + lines[1].substr(1) + "\n",
       "The update public key is not valid base64"},
      {"wrong length",
       lines[0] + "\n" + rewrite(lines[1], [](std::string& b) { b.pop_back(); }) + "\n",
       "The update public key has a wrong length"},
      {"unknown algorithm",
       lines[0] + "\n" + rewrite(lines[1], [](std::string& b) { b[0] = 'X'; }) + "\n",
       "The update public key uses an unknown algorithm"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.text);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace plim::update
