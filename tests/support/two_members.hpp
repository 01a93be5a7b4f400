#pragma once
// Two members of one workspace on the stand-in service, each on a PC of their own: Ann makes
// "Film" and invites Bob, who joins with the code.

#include <gtest/gtest.h>

#include "app/keys/detail/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::test {

class TwoMembersTest : public keys::test_pcs::StandInTest {
 protected:
  using Pc = keys::test_pcs::Pc;

  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    signed_in(ann);
    bob.sign_in(service, "bob@example.com");
    signed_in(bob);
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
  }
  // What a PC does once signed in, before the workspace is made.
  virtual void signed_in(Pc&) {}

  Pc ann{service}, bob{service};
  server::WorkspaceId ws;
};

}  // namespace montaro::test
