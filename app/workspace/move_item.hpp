#pragma once
// Moving a series (with its projects) or one project between two workspaces the user created.
// A workspace's content is sealed with its own key, so a move copies every document of the items
// into the target (opened here, sealed anew there) and then deletes it from the source; around
// that it re-homes what this PC keeps of the items: shares, project folders, activity rows.
//
// A coroutine: its service requests run on the blocking pool, and it awaits the moved shares'
// announcing in the target. Nothing is rolled back: a failure keeps every step done before it. A failed request comes back as it failed, for
// the command to word (core::user_error).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/server/records.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

inline constexpr std::string_view k_same_workspace = "It is already in that workspace.";
inline constexpr std::string_view k_not_both_owned =
    "You can only move series and projects between workspaces you created.";
inline constexpr std::string_view k_series_in_series = "A series can't go inside another series.";
inline constexpr std::string_view k_sign_in_first = "Sign in first.";
inline constexpr std::string_view k_cannot_open_all =
    "This PC can't open everything in this workspace yet, so nothing was moved. Try again in a "
    "minute, with Montaro open on your other PCs.";

// What a move works on, decided from the two document lists before anything is written.
struct MovePlan {
  std::string item;     // "series:<id>" or "project:<id>"
  std::string bare_id;  // the item's id without its prefix
  bool is_series = false;
  std::string label;                             // "the series <name>" or "the project <name>"
  std::optional<std::string> target_series;      // a project's series in the target
  std::optional<structure::ProjectDoc> project;  // a moved project's own document, as read
  std::vector<std::string> projects;  // bare ids of the projects that move, in document order
  std::vector<std::string> scopes;    // the item, then "project:<id>" of a series' projects
  std::int64_t device = 0;            // this PC's service device id
};

// The checks that need only the documents of both workspaces and this PC's device id, in the
// order the page sees their refusals.
base::Result<MovePlan> plan_move(const std::vector<server::Doc>& source,
                                 const std::vector<server::Doc>& target, std::string_view item,
                                 const std::optional<std::string>& series,
                                 std::optional<std::int64_t> device);

// An activity document of another PC as it is copied by this one: the service will name this PC
// as its writer, so every entry without a "device" gets the original writer's. A body that
// doesn't read is copied unchanged (the feed skips it either way).
std::string keep_activity_authors(std::string_view body, std::int64_t writer);

struct MoveHooks {
  // Gives the transfer engine again the devices allowed to download each share, so the target's
  // rules apply before the moved shares are announced there. Empty: nothing to sync.
  std::function<boost::asio::awaitable<void>(core::App&)> sync_engine_access;
};

// `series`: for a project, the bare id of the target's series it joins; none for no series.
// Awaited at once: `series` and `hooks` are held by reference.
boost::asio::awaitable<base::Status> move_item_to_workspace(
    core::App& app, core::AppState& state, std::int64_t from, std::string item, std::int64_t to,
    const std::optional<std::string>& series, const MoveHooks& hooks = {});

}  // namespace montaro::workspace
