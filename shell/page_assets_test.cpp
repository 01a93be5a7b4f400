/*
 * Compares the page files the program serves with the directory MONTARO_PAGE_DIR on disk, then
 * checks the content types, script hash and security policy that go with them. The tests share no
 * state beyond that directory path and read the files again each time, so the served copy and the
 * directory must come from the same page build. The expected script hash is worked out here with
 * OpenSSL from the file itself, which keeps it independent of the code under test.
 */
#include "shell/detail/page_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>

#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;

const fs::path k_page_dir = MONTARO_PAGE_DIR;

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr));
  // A 32-byte digest encodes to 44 characters plus a closing NUL, so 64 bytes are enough; the
  // resize to the returned count drops the NUL and the unused tail.
  std::string out(64, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

TEST(PageAssets, EveryFileOfThePageIsServedAsItIs) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(k_page_dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    auto path = "/" + fs::relative(entry.path(), k_page_dir).generic_string();
    auto served = page_asset_bytes(path);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(*served, test::read_file(entry.path())) << path;
  }
  // The loop finds files that are not served; the equal count finds listed entries that have no
  // file.
  EXPECT_EQ(page_asset_list().size(), files);
  for (const auto& asset : page_asset_list()) {
    EXPECT_GT(asset.stored_size, 0u) << asset.path;
    EXPECT_EQ(asset.path.front(), '/');
  }
  EXPECT_FALSE(page_asset_bytes("/missing.html").has_value());
  EXPECT_FALSE(page_asset_bytes("index.html").has_value());
}

TEST(PageAssets, ContentTypes) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // In the last case the only dot is in the directory name, so it must not be taken for an
  // extension.
  for (auto c :
       {Case{"/index.html", "text/html; charset=utf-8"},
        Case{"/assets/index-D5_LZaCs.js", "text/javascript; charset=utf-8"},
        Case{"/assets/index-Dw000_Tu.css", "text/css; charset=utf-8"},
        Case{"/assets/setup-dialog-DVVKOrrp.jpg", "image/jpeg"},
        Case{"/assets/icon.png", "image/png"}, Case{"/assets/data.bin", "application/octet-stream"},
        Case{"/assets.d/noextension", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
}

TEST(PageAssets, ScriptHashIsTheDocumentsModuleScript) {
  auto document = test::read_file(k_page_dir / "index.html");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(document, found,
                                std::regex(R"re(<script type="module"[^>]*src="\.?(/[^"]+)")re")));
  // The capture starts at the slash for both "./assets/x.js" and "/assets/x.js". The slash has to
  // go, since joining an absolute path would replace k_page_dir.
  auto script = test::read_file(k_page_dir / found[1].str().substr(1));
  auto hash = document_script_hash_source();
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(hash, "'sha256-" + sha256_base64(script) + "'");
}

TEST(PageAssets, DocumentsCarryThePolicyWithTheHash) {
  for (auto host : {Host::gtk, Host::loopback}) {
    auto reply = page_reply(host, "/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, test::read_file(k_page_dir / "index.html"));
    EXPECT_EQ(reply.content_security_policy,
              content_security_policy(host, document_script_hash_source()));
    // The comparison above would still hold if the policy builder ignored its hash argument; this
    // one would not.
    EXPECT_NE(reply.content_security_policy.find(document_script_hash_source()), std::string::npos);
    EXPECT_EQ(page_reply(host, "/index.html").body, reply.body);
  }
  auto style = page_reply(Host::gtk, "/assets/style.css");
  EXPECT_EQ(style.status, 200);
  EXPECT_TRUE(style.content_security_policy.empty());
  EXPECT_EQ(page_reply(Host::gtk, "/nothing.js").status, 404);
}

TEST(PageAssets, TheDocumentHasNoInlineScript) {
  auto document = test::read_file(k_page_dir / "index.html");
  // A document with no script tag passes this loop; the module script test is what requires one.
  std::regex script_tag(R"(<script\b([^>]*)>)");
  for (std::sregex_iterator it(document.begin(), document.end(), script_tag), end; it != end;
       ++it) {
    EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << it->str();
  }
}

}  // namespace
}  // namespace montaro::shell
