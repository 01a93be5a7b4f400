/*
 * Gives tests a fixture whose SetUp signs three people in, makes the workspace and fills `users`
 * with their ids by e-mail. After that `seed` reads a JSON file into a Seed and sends its sections
 * through the server calls. Names in the file turn into server ids only while seeding: people
 * through `users`, roles through a map local to the call. SetUp has to come first, since `seed`
 * needs both `ws` and `users`. A failed ASSERT ends only the function it stands in, so a test goes
 * on after a broken `seed` unless it checks for that.
 */
#pragma once
// For tests: Ann's workspace "Film" on the stand-in, with Bob and Cleo joined by invite code and
// roles, member roles, overrides, grants, the scope tree and documents set up from a fixture file
// in which people are named by e-mail and roles by name.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "json/records.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::access::test_seed {

struct SeedRole {
  std::string name;
  // Sent to the server as it stands; nothing here checks the bits.
  std::uint32_t perms = 0;
};
// The pointer has no name and is never read: it only picks the overload for the type.
constexpr auto json_record(const SeedRole*) {
  return json::record<SeedRole>("SeedRole", json::field("name", &SeedRole::name),
                                json::field("perms", &SeedRole::perms));
}

struct SeedMemberRole {
  std::string email;
  std::string role;
};
constexpr auto json_record(const SeedMemberRole*) {
  return json::record<SeedMemberRole>("SeedMemberRole",
                                      json::field("email", &SeedMemberRole::email),
                                      json::field("role", &SeedMemberRole::role));
}

// For a role or for a person, never both (the service takes one).
struct SeedOverride {
  std::string scope;
  // `seed` looks this up among the roles made from the same file.
  std::optional<std::string> role;
  std::optional<std::string> email;
  std::uint32_t allow = 0;
  std::uint32_t deny = 0;
};
// `role` and `email` may be left out, but `allow` and `deny` have to be written even when they are
// 0.
constexpr auto json_record(const SeedOverride*) {
  return json::record<SeedOverride>("SeedOverride", json::field("scope", &SeedOverride::scope),
                                    json::field("role", &SeedOverride::role).defaulted(),
                                    json::field("email", &SeedOverride::email).defaulted(),
                                    json::field("allow", &SeedOverride::allow),
                                    json::field("deny", &SeedOverride::deny));
}

struct SeedGrant {
  std::string email;
  std::string scope;
};
constexpr auto json_record(const SeedGrant*) {
  return json::record<SeedGrant>("SeedGrant", json::field("email", &SeedGrant::email),
                                 json::field("scope", &SeedGrant::scope));
}

// A workspace document, put with its id as its scope.
struct SeedDoc {
  std::string id;
  std::string body;
};
constexpr auto json_record(const SeedDoc*) {
  return json::record<SeedDoc>("SeedDoc", json::field("id", &SeedDoc::id),
                               json::field("body", &SeedDoc::body));
}

// The whole fixture file. Any section may be missing and then adds nothing, so a file needs to
// hold only what its test is about.
struct Seed {
  std::vector<SeedRole> roles;
  std::vector<SeedMemberRole> member_roles;
  std::vector<SeedOverride> overrides;
  std::vector<SeedGrant> grants;
  // The server's own type, as scopes need no translation into ids.
  std::vector<server::ScopeParent> parents;
  std::vector<SeedDoc> docs;
};
constexpr auto json_record(const Seed*) {
  return json::record<Seed>("Seed", json::field("roles", &Seed::roles).defaulted(),
                            json::field("member_roles", &Seed::member_roles).defaulted(),
                            json::field("overrides", &Seed::overrides).defaulted(),
                            json::field("grants", &Seed::grants).defaulted(),
                            json::field("parents", &Seed::parents).defaulted(),
                            json::field("docs", &Seed::docs).defaulted());
}

// MONTARO_SOURCE_DIR has to come from the build as a string; the path hangs on it and not on the
// directory the tests run in.
inline std::filesystem::path testdata(const std::string& name) {
  return std::filesystem::path(MONTARO_SOURCE_DIR) / "app/access/testdata" / name;
}

// A golden file as one compact line.
inline std::string golden(const std::string& name) {
  std::string text = test::read_file(testdata(name));
  // Only line feeds go, so spaces used for indenting would stay in the text and break a
  // comparison. A file with the lines {"a":1, and "b":2} becomes {"a":1,"b":2}.
  std::erase(text, '\n');
  return text;
}

class SeededWorkspaceTest : public keys::test_pcs::StandInTest {
 protected:
  using Pc = keys::test_pcs::Pc;

  // The order matters: Ann needs to be signed in to make the workspace, and both invites have to
  // be accepted before the member list is read, or `users` would lack Bob and Cleo.
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    bob.sign_in(service, "bob@example.com");
    cleo.sign_in(service, "cleo@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    for (Pc* pc : {&bob, &cleo}) {
      // A fresh invite for each of the two, so nothing here depends on whether a code can be used
      // twice.
      auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
      ASSERT_TRUE(invite) << invite.error().full_text();
      ASSERT_TRUE(server::post_code_accept(pc->client(), invite->code));
    }
    auto members = server::get_members(ann.client(), ws);
    ASSERT_TRUE(members) << members.error().full_text();
    for (const auto& member : *members) users[member.user.email] = member.user.id;
  }

  // Applies the fixture file as Ann, the workspace's creator.
  void seed(const std::string& fixture) {
    auto read = json::read_text<Seed>(test::read_file(testdata(fixture)));
    ASSERT_TRUE(read) << read.error().text();
    const server::ApiClient client = ann.client();
    // Ids by role name, for this call only: a second `seed` can't refer to roles made by an
    // earlier one.
    std::map<std::string, server::RoleId> roles;
    for (const auto& role : read->roles) {
      auto made = server::post_ws_role(client, ws, role.name, role.perms);
      ASSERT_TRUE(made) << made.error().full_text();
      roles[role.name] = made->id;
    }
    // Roles have to exist by now: `at` throws for a role the file doesn't list under `roles`, so a
    // misspelt name stops the seeding and no wrong id is sent.
    for (const auto& given : read->member_roles)
      ASSERT_TRUE(server::put_member_role(client, ws, user(given.email), roles.at(given.role)));
    for (const auto& given : read->overrides) {
      // Starts with neither target; the file's role or e-mail is then filled in as an id. Both or
      // neither would be sent just so, for the server to judge.
      server::Override change{given.scope, std::nullopt, std::nullopt, given.allow, given.deny};
      if (given.role) change.role_id = roles.at(*given.role);
      if (given.email) change.user_id = user(*given.email);
      auto put = server::put_override(client, ws, change);
      ASSERT_TRUE(put) << given.scope << ": " << put.error().full_text();
    }
    for (const auto& given : read->grants)
      ASSERT_TRUE(server::put_grant(client, ws, user(given.email), given.scope, true))
          << given.scope;
    for (const auto& link : read->parents)
      ASSERT_TRUE(server::put_scope_parent(client, ws, link.scope, link.parent));
    // Documents go in last, so they are written with the roles, overrides, grants and scope tree
    // already in place.
    for (const auto& doc : read->docs) {
      auto put = documents::put_workspace_doc(client, ws, doc.id, doc.id, doc.body);
      ASSERT_TRUE(put) << doc.id << ": " << put.error().full_text();
    }
  }

  // An unknown e-mail marks the test as failed but doesn't stop it: `users[email]` then adds and
  // returns a default id. That insertion is why the method isn't const.
  server::UserId user(const std::string& email) {
    EXPECT_TRUE(users.contains(email)) << email;
    return users[email];
  }
  // The JSON argument of a call that takes just the workspace: id 7 gives {"workspace":7}.
  std::string ws_arg() const { return "{\"workspace\":" + std::to_string(ws.value) + "}"; }

  // Stands before the Pc members so that it is built first and destroyed last, and the name holds
  // for as long as they exist.
  test::EnvGuard computer{"COMPUTERNAME", "STUDIO"};  // the PC name the members sign in with
  Pc ann{service}, bob{service}, cleo{service};
  server::WorkspaceId ws;
  std::map<std::string, server::UserId> users;
};

}  // namespace montaro::access::test_seed
