// The test-mode record of requests: exact bytes in, the token never kept.

#include "service/request_log.hpp"

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using RequestLogService = ServiceFixture;

// Sends one request with a token and one without, then checks the log in memory, its counts and
// its file against them.
TEST_F(RequestLogService, KeepsMethodTargetAndBodyBytesAsSent) {
  // The uneven spaces would be lost if the body were parsed and written out again; likewise "%2F"
  // in the target would show any decoding.
  const std::string body = "{ \"email\" :\"ann@example.com\"}";
  ASSERT_EQ(
      http_call(service_->port(), {"POST", "/v1/auth/start?x=1%2F2", body, "tok-secret"}).status,
      200u);
  ASSERT_EQ(call("GET", "/v1/health").status, 200u);

  auto requests = service_->request_log().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/auth/start?x=1%2F2");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_TRUE(requests[0].bearer);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].bearer);
  EXPECT_EQ(service_->request_log().count(), 2u);
  // The query is cut off before comparing, so "/v1/auth/start?x=1%2F2" counts as "/v1/auth/start";
  // the method must match as well.
  EXPECT_EQ(service_->request_log().count("POST", "/v1/auth/start"), 1u);
  EXPECT_EQ(service_->request_log().count("GET", "/v1/auth/start"), 0u);

  // The file holds the same requests, one JSON line each, and never the token.
  std::string file = montaro::test::read_file(dir_.path() / "service" / k_request_file);
  EXPECT_EQ(file.find("tok-secret"), std::string::npos);
  // Parses up to the first line end only, since the file as a whole is not one JSON value.
  auto first = nlohmann::json::parse(file.substr(0, file.find('\n')));
  EXPECT_EQ(first, (nlohmann::json{{"method", "POST"},
                                   {"target", "/v1/auth/start?x=1%2F2"},
                                   {"body", body},
                                   {"bearer", true}}));
}

// A file is named here, yet it must not even be created while recording is off.
TEST(RequestLog, WithoutRecordingOnlyCounts) {
  montaro::test::TempDir dir;
  RequestLog log(false, dir.path() / k_request_file);
  log.add({"GET", "/v1/health", "", false});
  log.add({"PUT", "/v1/x", "{}", true});
  EXPECT_EQ(log.count(), 2u);
  EXPECT_TRUE(log.requests().empty());
  // This count looks through the recorded requests, so it stays zero although the total is two.
  EXPECT_EQ(log.count("GET", "/v1/health"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / k_request_file));
}

}  // namespace
}  // namespace montaro::service::test
