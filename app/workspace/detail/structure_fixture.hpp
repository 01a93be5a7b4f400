#pragma once
// Ann, who made the workspace "Film", and Bob, an editor in it, on the stand-in service, which
// records every request so tests can see what a command sent.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/json/parse.hpp"
#include "app/server/api.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::workspace::testing {

class StructureTest : public test::TwoMembersTest {
 protected:
  StructureTest() : TwoMembersTest({"--record-requests"}) {}

  void put(Pc& pc, const std::string& id, const std::string& scope, const std::string& body) {
    auto put = server::put_workspace_doc(pc.client(), ws, id, scope, body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // As an older program stored it: no scope at all.
  void put_without_scope(Pc& pc, const std::string& id, const std::string& body) {
    auto put = server::api_send<json::Value>(
        pc.client(), server::Method::put,
        "/v1/workspaces/" + std::to_string(ws.value) + "/docs/" + id,
        json::Value::make_object({json::Member{"body", json::Value::make_string(body)}}));
    ASSERT_TRUE(put) << put.error().full_text();
  }
  static std::string announcement(const std::string& folder_name) {
    return R"({"folder_name":")" + folder_name + R"(","files":0,"bytes":0,"ticket":"t"})";
  }

  // "METHOD target body" of every request the service received, in order.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::ifstream log(service_dir.path() / "data" / "requests.log");
    for (std::string line; std::getline(log, line);) {
      auto parsed = json::parse(line);
      if (!parsed) continue;
      const auto text = [&](const char* key) {
        const json::Value* v = parsed->find(key);
        return v && v->is_string() ? v->as_string() : std::string();
      };
      out.push_back(text("method") + " " + text("target") + " " + text("body"));
    }
    return out;
  }
  // The requests after the first `from`, without the reads.
  std::vector<std::string> writes_since(std::size_t from) {
    std::vector<std::string> all = requests(), out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!all[i].starts_with("GET ")) out.push_back(all[i]);
    }
    return out;
  }
};

}  // namespace montaro::workspace::testing
