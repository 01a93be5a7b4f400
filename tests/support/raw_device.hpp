#pragma once
// A member's device signed in straight to the stand-in service, with no program behind it: it
// holds no key of any kind and stores whatever bytes it is given under whatever id, as a hostile
// member's own client could.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/records.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::test {

namespace raw_device_detail {
struct DocBody {
  std::string body;
  std::string scope;
};
constexpr auto json_record(const DocBody*) {
  return json::record<DocBody>("DocBody", json::field("body", &DocBody::body),
                               json::field("scope", &DocBody::scope));
}
}  // namespace raw_device_detail

class RawDevice {
 public:
  // Signs in by the code the service e-mailed; `endpoint_id` is the device's 64 hex digits.
  RawDevice(const StandInService& service, const std::string& email, const std::string& endpoint_id)
      : client_(server::new_api_client(service.url(), std::nullopt)) {
    EXPECT_TRUE(server::auth_start(client_, email));
    auto session = server::auth_verify(
        client_, {email, service.last_code(email), "Raw device", endpoint_id, std::nullopt});
    EXPECT_TRUE(session) << session.error().full_text();
    if (!session) return;
    device_ = session->device_id;
    client_ = server::new_api_client(service.url(), session->token);
  }

  server::DeviceId device() const { return device_; }
  const server::ApiClient& client() const { return client_; }

  // The workspace's documents as the service stores them: sealed bodies stay sealed.
  std::vector<server::Doc> docs(std::int64_t workspace) const {
    auto docs = server::api_send<std::vector<server::Doc>>(
        client_, server::Method::get, "/v1/workspaces/" + std::to_string(workspace) + "/docs");
    EXPECT_TRUE(docs) << docs.error().full_text();
    return docs ? std::move(*docs) : std::vector<server::Doc>{};
  }
  // Stores `body` byte for byte; answers the service's record of it.
  server::Doc put_doc(std::int64_t workspace, const std::string& id, const std::string& scope,
                      const std::string& body) const {
    auto segment = server::id_path_segment(id);
    EXPECT_TRUE(segment) << id;
    if (!segment) return {};
    auto put = server::api_send<server::Doc>(
        client_, server::Method::put,
        "/v1/workspaces/" + std::to_string(workspace) + "/docs/" + *segment,
        raw_device_detail::DocBody{body, scope});
    EXPECT_TRUE(put) << id << ": " << put.error().full_text();
    return put ? std::move(*put) : server::Doc{};
  }

 private:
  server::ApiClient client_;
  server::DeviceId device_{0};
};

}  // namespace montaro::test
