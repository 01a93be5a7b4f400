// Two running programs in a workspace that has a key, and a device of A's account that was never
// approved, signed in straight to the stand-in: the plain note it stores there is no note to B,
// whose list still shows every note A's program sealed, the one written after it included.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"
#include "tests/support/plain_doc.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

using namespace std::chrono_literals;

class PlainDocuments : public test::ProgramTest {};

std::string note_args(std::int64_t ws, const std::string& text) {
  return "{\"workspace\":" + std::to_string(ws) +
         ",\"note\":{\"docId\":\"share:1:1\",\"path\":\"take.mov\",\"name\":\"take.mov\","
         "\"text\":" +
         json::quote(text) + "}}";
}

// The texts of B's notes in the whole workspace, in the list's order, one a line.
std::string note_texts(const json::Value& listed) {
  std::string texts;
  for (const json::Value& note : listed.items()) texts += test::text_at(note, "text") + "\n";
  return texts;
}

TEST_F(PlainDocuments, AnUnsealedNoteIsNotInTheOtherPcsList) {
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");
  const std::string list_args = "{\"workspace\":" + std::to_string(ws) + ",\"all\":true}";
  std::string texts;
  auto b_lists = [&](const std::string& wanted) {
    test::wait_until(
        "B lists " + wanted, 60s,
        [&] {
          texts = note_texts(b.call("list_notes", list_args));
          return texts.find(wanted) != std::string::npos;
        },
        [&] { return texts; });
  };
  a.call("save_note", note_args(ws, "A's first"));
  b_lists("A's first");

  auto anonymous = server::new_api_client(service.url(), std::nullopt);
  ASSERT_TRUE(server::auth_start(anonymous, "a@example.com"));
  auto session =
      server::auth_verify(anonymous, {"a@example.com", service.last_code("a@example.com"),
                                      "Unapproved", std::string(64, 'e'), std::nullopt});
  ASSERT_TRUE(session) << session.error().full_text();
  const auto raw = server::new_api_client(service.url(), session->token);
  auto planted = server::api_send<server::Doc>(
      raw, server::Method::put, "/v1/workspaces/" + std::to_string(ws) + "/docs/note:planted",
      test::PlainDoc{R"({"docId":"share:1:1","path":"take.mov","name":"take.mov",)"
               R"("text":"Planted","kind":"note","author":"a@example.com","createdMs":1})",
               "library"});
  ASSERT_TRUE(planted) << planted.error().full_text();

  // A note written after the plant: the list that shows it was read after the plant too.
  a.call("save_note", note_args(ws, "A's second"));
  b_lists("A's second");
  EXPECT_EQ(texts.find("Planted"), std::string::npos) << texts;
  EXPECT_NE(texts.find("A's first"), std::string::npos) << texts;
}

}  // namespace
}  // namespace montaro::e2e
