/*
 * Checks release signatures from the key and signature texts up to the verdict of
 * `verify_release`, and holds the results against the minisign program. Each parameterised case
 * starts from a correctly signed download, changes it in one way and states both our verdict and
 * minisign's. The two differ where a signature is genuine but its comment names no newer release
 * or another file, since minisign knows nothing of those rules. The remaining tests cover a key
 * made by minisign itself, key texts that must not read, the order of versions and the exact form
 * of the release comment.
 */
#include "platform/updater/release_signature.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/base64.hpp"
#include "platform/updater/testing/test_signer.hpp"
#include "platform/updater/update_error.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform::updater {
namespace {

using testing::SignForm;

// One patch below the 0.4.9 that `k_comment` signs, so the unchanged case counts as newer.
const ReleaseVersion k_running{0, 4, 8, {}};
constexpr std::string_view k_file = "montaro-0.4.9-linux-x86_64.tar.gz";
const std::string k_comment = "version:0.4.9 file:" + std::string(k_file);

base::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What one case hands to the verifier: the download, its signature file and the configured key.
struct Signed {
  // The order of the members matters: the signature's initialiser uses `key` and `bytes`, which
  // must be set by then. A case that changes `bytes` later leaves the signature as it was, and
  // that is how a mismatch arises.
  testing::TestKey key = testing::make_test_key();
  base::Bytes bytes = bytes_of("the whole program, packed");
  std::string signature = testing::sign_file(key, bytes, k_comment);
};

// `change` edits the good download in place before both verifiers see it.
struct SignatureCase {
  const char* name;
  std::function<void(Signed&)> change;
  std::optional<UpdateError> refused;  // none: accepted as version 0.4.9
  bool minisign_accepts;               // what the minisign program says of the same files
};

class ReleaseSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ReleaseSignatureTest, VerifiesAsMinisignDoesAndChecksTheSignedVersion) {
  const SignatureCase& c = GetParam();
  Signed s;
  c.change(s);
  test::TempDir dir;
  // Both sides get the same changed files, so a case whose expectation about minisign is wrong
  // fails here by itself.
  EXPECT_EQ(testing::minisign_accepts(dir.path(), s.key.public_file(), s.bytes, s.signature),
            c.minisign_accepts);

  auto key = read_configured_key(s.key.configured_text());
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  // Reading and verifying are joined into one result, because some cases are already refused when
  // the signature file is read (bad_signature) and others only by `verify_release`.
  auto verdict = [&]() -> base::Result<ReleaseComment> {
    auto signature = read_signature(s.signature);
    if (!signature) return base::fail(std::move(signature).error());
    return verify_release(s.bytes, *signature, *key, k_running, k_file);
  }();
  if (!c.refused) {
    ASSERT_TRUE(verdict.ok()) << verdict.error().full_text();
    EXPECT_EQ(verdict.value(),
              (ReleaseComment{{0, 4, 9, {}}, "montaro-0.4.9-linux-x86_64.tar.gz"}));
  } else {
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error().code(), *c.refused) << verdict.error().full_text();
  }
}

// Signs again with the same key, so the signatures are genuine and a refusal comes from the
// comment or the form.
void resign(Signed& s, std::string_view comment, SignForm form = SignForm::prehashed) {
  s.signature = testing::sign_file(s.key, s.bytes, comment, form);
}

// The signature file's line `index` (from 0) replaced by `line`.
void replace_line(Signed& s, std::size_t index, std::string_view line) {
  // Skips `index` newlines and replaces up to the next one, which stays. In "a\nbb\nc\n" index 1
  // gives start 2 and end 4, so "bb" goes. The file must have that many lines: past the last
  // newline `find` gives npos, and adding 1 wraps the start to 0.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = s.signature.find('\n', start) + 1;
  const std::size_t end = s.signature.find('\n', start);
  s.signature.replace(start, end - start, line);
}

// Several cases would fail more than one check and so pin the order of the checks. "equal_version"
// and "older_version" also name another file, yet must give not_newer because the version is
// compared first. In "older_version", 0.3.12 is below 0.4.8 although 12 is above 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseSignatureTest,
    ::testing::Values(
        SignatureCase{"good", [](Signed&) {}, std::nullopt, true},
        SignatureCase{"changed_byte", [](Signed& s) { s.bytes[3] ^= 0x01; }, UpdateError::mismatch,
                      false},
        SignatureCase{"appended_byte", [](Signed& s) { s.bytes.push_back(0); },
                      UpdateError::mismatch, false},
        SignatureCase{"other_key",
                      [](Signed& s) {
                        // A second key with its own id, refused before any signature is checked.
                        testing::TestKey other = testing::make_test_key();
                        s.signature = testing::sign_file(other, s.bytes, k_comment);
                      },
                      UpdateError::other_key, false},
        SignatureCase{"other_key_claiming_our_id",
                      [](Signed& s) {
                        testing::TestKey other = testing::make_test_key();
                        // With the ids made equal the id check passes, and only the signature over
                        // the hash tells the keys apart.
                        other.key.id = s.key.key.id;
                        s.signature = testing::sign_file(other, s.bytes, k_comment);
                      },
                      UpdateError::mismatch, false},
        SignatureCase{"trusted_comment_changed",
                      [](Signed& s) {
                        replace_line(s, 2,
                                     "trusted comment: version:9.0.0 file:montaro-0.4.9-linux-"
                                     "x86_64.tar.gz");
                      },
                      UpdateError::bad_comment, false},
        SignatureCase{"whole_file_form",
                      [](Signed& s) { resign(s, k_comment, SignForm::whole_file); },
                      UpdateError::bad_signature, false},
        SignatureCase{"bad_base64", [](Signed& s) { replace_line(s, 1, "RUQ*not-base64"); },
                      UpdateError::bad_signature, false},
        SignatureCase{"cut_short", [](Signed& s) { s.signature.resize(s.signature.size() / 2); },
                      UpdateError::bad_signature, false},
        SignatureCase{"equal_version",
                      [](Signed& s) { resign(s, "version:0.4.8 file:montaro-0.4.8.tar.gz"); },
                      UpdateError::not_newer, true},
        SignatureCase{"older_version",
                      [](Signed& s) { resign(s, "version:0.3.12 file:montaro-0.3.12.tar.gz"); },
                      UpdateError::not_newer, true},
        SignatureCase{"comment_names_no_release",
                      [](Signed& s) { resign(s, "timestamp:1767000000\tfile:montaro.tar.gz"); },
                      UpdateError::bad_comment, true},
        SignatureCase{"comment_names_another_file",
                      [](Signed& s) { resign(s, "version:0.4.9 file:other.tar.gz"); },
                      UpdateError::other_file, true}),
    [](const auto& entry) { return std::string(entry.param.name); });

TEST(ReleaseSignature, AcceptsAKeyAndSignatureMadeByMinisign) {
  test::TempDir dir;
  const base::Bytes bytes = bytes_of("a release signed by the real tool");
  auto made = testing::minisign_sign(dir.path(), bytes, k_comment);
  auto key = read_public_key(made.public_file);
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  // The configured form is the base64 of the whole public key file, comment line included. It must
  // give the same key as reading the file directly.
  auto configured = read_configured_key(base::base64_encode(std::span(
      reinterpret_cast<const std::uint8_t*>(made.public_file.data()), made.public_file.size())));
  ASSERT_TRUE(configured.ok()) << configured.error().full_text();
  EXPECT_EQ(*configured, *key);
  auto signature = read_signature(made.signature);
  ASSERT_TRUE(signature.ok()) << signature.error().full_text();
  auto verdict = verify_release(bytes, *signature, *key, k_running, k_file);
  ASSERT_TRUE(verdict.ok()) << verdict.error().full_text();
  EXPECT_EQ(verdict->version, (ReleaseVersion{0, 4, 9, {}}));
}

TEST(ReleaseSignature, TheConfiguredKeyIsOneLineOf152Characters) {
  const std::string text = testing::make_test_key().configured_text();
  // 152 base64 characters hold 112 to 114 bytes, so this also notices when the key file's length
  // changes. The absence of a newline lets the key stand as a single value.
  EXPECT_EQ(text.size(), 152u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ReleaseSignature, RefusesKeysThatDoNotRead) {
  const testing::TestKey key = testing::make_test_key();
  const std::string file = key.public_file();
  // The key file's second line together with its newline, to be combined with wrong surroundings
  // below.
  const std::string key_line = file.substr(file.find('\n') + 1);
  // The 42 bytes of 'E' are valid base64, so their content has to be refused. The last case loses
  // the newline and four characters, one whole base64 group: it still decodes but is three bytes
  // short.
  const std::string cases[] = {
      "",
      key_line,                                         // no comment line
      "untrusted comment: x\n" + key_line + "extra\n",  // a third line
      "comment: x\n" + key_line,                        // not the comment's prefix
      "untrusted comment: x\nRWQ*\n",                   // not base64
      "untrusted comment: x\n" + base::base64_encode(std::vector<std::uint8_t>(42, 'E')) + "\n",
      "untrusted comment: x\n" + key_line.substr(0, key_line.size() - 5) + "\n",
  };
  for (const std::string& text : cases) {
    auto read = read_public_key(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().code(), UpdateError::bad_key) << text;
  }
  auto configured = read_configured_key(file);  // the file itself, not its base64
  ASSERT_FALSE(configured.ok());
  EXPECT_EQ(configured.error().code(), UpdateError::bad_key);
}

TEST(ReleaseSignature, OrdersVersionsAsNumbers) {
  const auto v = [](std::string_view text) { return parse_release_version(text).value(); };
  EXPECT_LT(v("0.4.8"), v("0.4.9"));
  // As text "0.10.0" would sort before "0.9.9"; compared as numbers, 10 is above 9.
  EXPECT_LT(v("0.9.9"), v("0.10.0"));
  EXPECT_LT(v("0.4.10"), v("1.0.0"));
  EXPECT_EQ(v("0.4.8"), (ReleaseVersion{0, 4, 8, {}}));
  EXPECT_EQ(v("10.20.30").text(), "10.20.30");
  // The pre-release part is kept and the build metadata dropped, which is what lets the comment
  // parser notice metadata by comparing texts.
  EXPECT_EQ(v("1.0.0-rc.1+build.5").text(), "1.0.0-rc.1");
}

TEST(ReleaseSignature, ReadsOnlyTheExactReleaseComment) {
  EXPECT_EQ(parse_release_comment(k_comment),
            (ReleaseComment{{0, 4, 9, {}}, "montaro-0.4.9-linux-x86_64.tar.gz"}));
  // Each text misses the form by one detail: a part missing, a leading zero or plus sign, a fourth
  // number, a folder, space or ".." in the name, a second space before "file:", a capital V, or
  // build metadata.
  for (std::string_view bad :
       {"", "version:0.4.9", "version:0.4.9 file:", "version:0.4 file:a", "version:0.04.9 file:a",
        "version:0.4.9 file:a/b", "version:0.4.9 file:a b", "version:0.4.9  file:a",
        "version:0.4.9 file:..", "Version:0.4.9 file:a", "version:+1.0.0 file:a",
        "version:1.0.0.0 file:a", "version:1.0.0+build.5 file:a"}) {
    EXPECT_EQ(parse_release_comment(bad), std::nullopt) << bad;
  }
  // Writing back what was read must give the same text, so one release has one comment.
  EXPECT_EQ(release_comment_text(*parse_release_comment(k_comment)), k_comment);
  // A pre-release is a release of its own and reads back as written.
  const auto rc = parse_release_comment("version:0.5.0-rc.1 file:a");
  ASSERT_TRUE(rc);
  EXPECT_EQ(release_comment_text(*rc), "version:0.5.0-rc.1 file:a");
}

}  // namespace
}  // namespace montaro::platform::updater
