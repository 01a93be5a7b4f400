// The GTK host's loopback media server on its own: the page host's media route and nothing else,
// behind its secret, for its own Host only.
#include <gtest/gtest.h>

#include "app/media/media_registry.hpp"
#include "shell/detail/media_server.hpp"
#include "shell/detail/test_http.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell::detail {
namespace {

// One request and the status it must get; what names the case in a failure message.
struct ServedCase {
  std::string what;
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  int status;
};

// Runs a real server over a ten-byte file, takes the port and the secret back out of its URLs,
// then sends every case to that one server.
TEST(MediaServer, AnswersOnlyItsMediaRouteBehindItsSecret) {
  test::TempDir dir;
  test::write_file(dir / "clip.webm", "0123456789");
  auto id = media::register_media_url(dir / "clip.webm");
  MediaServer server([](std::string_view wanted) { return media::media_path_for(wanted); });
  ASSERT_TRUE(server.start().ok());
  auto origin = server.origin();
  // rfind with position 0 can match only at the start, so this is a prefix check.
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << origin;
  auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  auto base = server.media_base();
  ASSERT_EQ(base.rfind(origin + "/", 0), 0u);
  // "/" + 32 hex digits (128 random bits) + "/media/".
  auto secret = base.substr(origin.size() + 1, base.size() - origin.size() - 1 - 7);
  // The base is the origin plus 40 characters: one slash, the secret and the 7 of "/media/", which
  // leaves 32.
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto route = "/" + secret + "/media/";
  // A wrong method gives 405 on the media route, while the other paths under the secret give 404,
  // even for the POST. The wrong secret has the right length, so it is the digits that fail.
  const ServedCase cases[] = {
      {"the clip", "GET", route + id, {}, 200},
      {"a range", "GET", route + id, {{"Range", "bytes=2-3"}}, 206},
      {"wrong host", "GET", route + id, {{"Host", "localhost:" + std::to_string(port)}}, 404},
      {"rebound name", "GET", route + id, {{"Host", "attacker.example"}}, 404},
      {"no secret", "GET", "/media/" + id, {}, 404},
      {"wrong secret", "GET", "/" + std::string(32, 'f') + "/media/" + id, {}, 404},
      {"the secret alone", "GET", "/" + secret, {}, 404},
      {"the page", "GET", "/" + secret + "/", {}, 404},
      {"a command", "POST", "/" + secret + "/ipc/app_info", {}, 404},
      {"events", "GET", "/" + secret + "/events", {}, 404},
      {"thumb", "GET", "/" + secret + "/thumb/" + std::string(64, 'a'), {}, 404},
      {"POST", "POST", route + id, {}, 405},
      {"OPTIONS", "OPTIONS", route + id, {{"Origin", "http://attacker.example"}}, 405},
      {"unknown id", "GET", route + std::string(32, '0'), {}, 404},
      {"escaped dots", "GET", route + "%2e%2e%2fclip.webm", {}, 404},
  };
  for (const auto& c : cases) {
    auto reply = test_http::request("127.0.0.1", port, c.method, c.target, {}, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
    for (const auto& [name, value] : reply.headers) {
      EXPECT_NE(name.rfind("access-control-", 0), 0u) << c.what << ": " << name;
    }
    // A refusal is a head alone, whether it comes from the connection or, as for the unknown id,
    // from the media stream.
    if (c.status >= 400) {
      EXPECT_EQ(reply.body, "") << c.what;
    }
  }
  auto whole = test_http::request("127.0.0.1", port, "GET", route + id);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "video/webm");
  auto part =
      test_http::request("127.0.0.1", port, "GET", route + id, {}, {{"Range", "bytes=2-3"}});
  // Both ends of a range count, so 2-3 is two bytes, and 10 is the size of the whole file.
  EXPECT_EQ(part.body, "23");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-3/10");
  // The second call finds the stopped flag set and returns, as does the one from the destructor.
  server.stop();
  server.stop();
}

}  // namespace
}  // namespace montaro::shell::detail
