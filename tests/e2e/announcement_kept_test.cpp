// A shared folder's announcement between two running programs: another member's PC, signed in
// straight to the service, can neither delete it nor write over it; and when it goes all the same
// (the workspace's owner cleared it), the sharing PC puts it back within a minute, B lists the
// folder again, and A shows it as announced with the document back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <iostream>
#include <optional>

#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/parse.hpp"
#include "tests/support/raw_device.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A request of a raw device exactly as sent, answered with its status and the service's code.
std::string status_and_code(const test::RawDevice& device, server::Method method,
                            const std::string& path,
                            std::optional<std::string> body = std::nullopt) {
  server::HttpRequest request;
  request.method = method;
  request.url = device.client().base_url + path;
  request.bearer_token = device.client().token;
  request.json_body = std::move(body);
  auto reply = server::http_exchange(*device.client().http, request);
  if (!reply) return reply.error().full_text();
  auto answer = json::parse(reply->body);
  return std::to_string(reply->status) + " " + (answer ? test::text_at(*answer, "code") : "");
}

bool holds(const test::RawDevice& device, std::int64_t workspace, const std::string& id) {
  for (const server::Doc& doc : device.docs(workspace)) {
    if (doc.id == id) return true;
  }
  return false;
}

class AnnouncementKept : public test::ProgramTest {
 protected:
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

TEST_F(AnnouncementKept, NoOtherMemberRemovesItAndOneThatWentIsBackWithinAMinute) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t workspace = test::signed_in_workspace(service, a, b, "Film");  // A owns it

  const fs::path footage = dir / "a-files" / "Footage";
  test::put_settled_file(footage / "a.mov", "frames of a");
  std::vector<test::SharedFolder> shared(1);
  shared[0] = {.what = "Footage", .folder = footage, .files = 1, .bytes = 11};
  test::share_and_wait(a, b, workspace, shared);
  const std::string& doc_id = shared[0].doc_id;

  const std::string doc = "/v1/workspaces/" + std::to_string(workspace) + "/docs/" + doc_id;
  const test::RawDevice bobs_phone(service, "b@example.com", std::string(64, 'b'));
  EXPECT_EQ(status_and_code(bobs_phone, server::Method::delete_, doc), "403 forbidden");
  EXPECT_EQ(
      status_and_code(bobs_phone, server::Method::put, doc, R"({"body":"{}","scope":"library"})"),
      "403 forbidden");
  ASSERT_TRUE(holds(bobs_phone, workspace, doc_id));

  const std::string ws_args = "{\"workspace\":" + std::to_string(workspace) + "}";
  const auto b_lists_it = [&] {
    const json::Value listed = b.call("list_workspace_shares", ws_args);
    for (const json::Value& row : listed.items()) {
      if (test::text_at(row, "docId") == doc_id) return true;
    }
    return false;
  };
  EXPECT_TRUE(b_lists_it());

  // Gone all the same: the owner's other PC clears it, as when tidying a departed PC's documents.
  const test::RawDevice anns_phone(service, "a@example.com", std::string(64, 'a'));
  ASSERT_EQ(status_and_code(anns_phone, server::Method::delete_, doc), "200 ");
  ASSERT_FALSE(holds(anns_phone, workspace, doc_id));

  const auto started = std::chrono::steady_clock::now();
  std::string last;
  test::wait_until(
      "A announces the folder again", 60s,
      [&] {
        const json::Value list = a.call("list_shares");
        last = list.dump();
        const json::Value* row = test::row_with(
            list, "id", json::Value::make_uint(static_cast<std::uint64_t>(shared[0].share_id)));
        return row != nullptr && test::at(*row, "announced").as_bool() &&
               holds(anns_phone, workspace, doc_id);
      },
      [&] { return last.substr(0, 2000); });
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(
      60s - (std::chrono::steady_clock::now() - started));
  test::wait_until("B lists the folder again", left, b_lists_it,
                   [] { return std::string("not listed"); });
  std::cerr << "back after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started)
                   .count()
            << " s\n";
}

}  // namespace
}  // namespace montaro::e2e
