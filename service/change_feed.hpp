#pragma once
// The change feed's record of what changed: one sequence number per change, each naming a
// workspace (seen by its members) or a user (that user's own data). Polls ask what concerns their
// user after the number they last saw; a poll with nothing to answer waits for the next change.
//
// Used only on the service's one thread: handlers note changes, the feed endpoint reads them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/store.hpp"

namespace montaro::service {

// One answer of GET /v1/changes.
struct FeedAnswer {
  std::string boot;
  std::uint64_t seq = 0;
  std::vector<WorkspaceId> workspaces;
  bool mine = false;
};

class ChangeFeed {
 public:
  // `boot` names this run of the service; `keep` is how many changes are remembered. A poll from
  // before the oldest one remembered is told that everything changed.
  explicit ChangeFeed(std::string boot, std::size_t keep = 10'000);

  // The workspace's documents, members, invites or the workspace itself changed.
  void note_workspace_change(WorkspaceId workspace);
  // These users' lists of workspaces changed (joined, created, left); reported to them as `mine`.
  void note_workspaces_changed(std::span<const UserId> users);
  // The user's own data changed.
  void note_mine(UserId user);

  const std::string& boot() const { return boot_; }
  std::uint64_t seq() const { return seq_; }

  // What a poll of `user` from (`boot`, `since`) is answered now, or none while nothing concerns
  // the user yet. `member_of` are the user's workspaces at the time of asking. A poll without a
  // boot is answered at once with the present position; one from another run, from the future or
  // from before what is remembered is told that all its workspaces and its own data changed.
  std::optional<FeedAnswer> answer_for(UserId user, std::string_view boot, std::uint64_t since,
                                       std::span<const WorkspaceId> member_of) const;
  // The present position with nothing changed: the answer of a poll whose wait ran out.
  FeedAnswer nothing_new() const { return {boot_, seq_, {}, false}; }

  // Called once after the next change, then forgotten. Removing an id already called is no error.
  using WaiterId = std::uint64_t;
  WaiterId add_waiter(std::function<void()> wake);
  void remove_waiter(WaiterId id);

 private:
  struct Change {
    std::uint64_t seq = 0;
    std::optional<WorkspaceId> workspace;
    std::optional<UserId> user;
  };
  void add(Change change);

  const std::string boot_;
  const std::size_t keep_;
  std::uint64_t seq_ = 0;
  std::uint64_t forgotten_through_ = 0;  // changes up to this number are no longer remembered
  std::deque<Change> changes_;
  WaiterId next_waiter_ = 1;
  std::map<WaiterId, std::function<void()>> waiters_;
};

}  // namespace montaro::service
