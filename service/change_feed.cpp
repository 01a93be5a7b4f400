/*
 * Keeps a bounded run of numbered changes so that pollers can ask what is new since the number
 * they last saw. Each note goes through add, which numbers it, drops the oldest beyond the limit
 * and wakes the waiters. answer_for reads that run for one user and returns none when nothing
 * concerns them; a waiter registered with add_waiter is woken by the next change, whomever it
 * concerns, and only once.
 */
#include "service/change_feed.hpp"

#include <algorithm>

namespace montaro::service {

ChangeFeed::ChangeFeed(std::string boot, std::size_t keep)
    : boot_(std::move(boot)), keep_(std::max<std::size_t>(keep, 1)) {}

void ChangeFeed::note_workspace_change(WorkspaceId workspace) { add({0, workspace, {}}); }

void ChangeFeed::note_workspaces_changed(std::span<const UserId> users) {
  for (UserId user : users) note_mine(user);
}

void ChangeFeed::note_mine(UserId user) { add({0, {}, user}); }

void ChangeFeed::add(Change change) {
  change.seq = ++seq_;
  changes_.push_back(change);
  while (changes_.size() > keep_) {
    forgotten_through_ = changes_.front().seq;
    changes_.pop_front();
  }
  // Taken out first: a woken poll may add a waiter of its own.
  auto waking = std::move(waiters_);
  waiters_.clear();
  for (auto& [id, wake] : waking) wake();
}

std::optional<FeedAnswer> ChangeFeed::answer_for(UserId user, std::string_view boot,
                                                 std::uint64_t since,
                                                 std::span<const WorkspaceId> member_of) const {
  if (boot.empty()) return nothing_new();
  // The kept changes can't answer these callers, so they are told that everything may have
  // changed. With 4 and 5 kept and 3 forgotten, since 3 is still answerable but since 2 is not.
  if (boot != boot_ || since > seq_ || since < forgotten_through_) {
    return FeedAnswer{boot_, seq_, {member_of.begin(), member_of.end()}, true};
  }
  FeedAnswer answer{boot_, seq_, {}, false};
  for (const Change& change : changes_) {
    if (change.seq <= since) continue;
    if (change.user == user) answer.mine = true;
    if (change.workspace &&
        std::find(member_of.begin(), member_of.end(), *change.workspace) != member_of.end() &&
        std::find(answer.workspaces.begin(), answer.workspaces.end(), *change.workspace) ==
            answer.workspaces.end()) {
      answer.workspaces.push_back(*change.workspace);
    }
  }
  if (answer.workspaces.empty() && !answer.mine) return std::nullopt;
  return answer;
}

ChangeFeed::WaiterId ChangeFeed::add_waiter(std::function<void()> wake) {
  WaiterId id = next_waiter_++;
  waiters_.emplace(id, std::move(wake));
  return id;
}

void ChangeFeed::remove_waiter(WaiterId id) { waiters_.erase(id); }

}  // namespace montaro::service
