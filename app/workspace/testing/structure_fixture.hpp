#pragma once
// Ann, who made the workspace "Film", and Bob, an editor in it, on the stand-in service, which
// records every request so tests can see what a command sent.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/server/api.hpp"
#include "json/parse.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::workspace::testing {

class StructureTest : public test::TwoMembersTest {
 protected:
  // `more_args`: further options of the stand-in beside "--record-requests".
  explicit StructureTest(std::vector<std::string> more_args = {})
      : TwoMembersTest(with_recording(std::move(more_args))) {}
  static std::vector<std::string> with_recording(std::vector<std::string> args) {
    args.emplace_back("--record-requests");
    return args;
  }

  void put(Pc& pc, const std::string& id, const std::string& scope, const std::string& body) {
    auto put = documents::put_workspace_doc(pc.client(), ws, id, scope, body);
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

// Ann's series "Shorts" (s1) with the projects "Ep 1" and "Ep 2", an unreadable project of it, an
// empty series, and folders both PCs shared for the series and its projects.
class SharedItemsTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    if (HasFatalFailure()) return;
    ann_share = "share:" + *ann.core.setting("server_device_id") + ":";
    bob_share = "share:" + *bob.core.setting("server_device_id") + ":";
    put(ann, "series:s1", "series:s1", R"({"name":"Shorts","completed":false,"created_at":5})");
    put(ann, "project:p1", "project:p1", R"({"name":"Ep 1","series":"s1"})");
    put(ann, "project:bad", "project:bad", R"({"name":"Broken","series":"s1","name":"x"})");
    put(ann, "project:p2", "project:p2", R"({"name":"Ep 2","series":"s1"})");
    put(ann, "series:empty", "series:empty", R"({"name":"Nothing yet"})");
    put(ann, ann_share + "1", "series:s1", announcement("Series stills"));
    put(ann, ann_share + "2", "project:p1", announcement("Ep 1 footage"));
    put(ann, ann_share + "3", "project:p1", "not an announcement");
    put_without_scope(ann, ann_share + "4", announcement("No scope"));
    put(bob, bob_share + "1", "project:p2", announcement("Bob's Ep 2"));
    put(bob, bob_share + "2", "series:s1", announcement("Bob's series"));
  }

  std::string ann_share, bob_share;
};

}  // namespace montaro::workspace::testing
