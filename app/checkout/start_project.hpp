#pragma once
// Starting a workspace project's Resolve project on this PC: blank, or from a .drp template that
// lies in one of the workspace's shared folders, prepared with its media paths pointing at this
// PC's copies. The project is taken and its `Local` record marked for adoption; the check-out
// service makes the Resolve project this project's library copy once Resolve has created it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::checkout {

struct StartReply {
  std::string launch;        // the launch word: "started", "alreadyRunning", "demo", "notFound"
  std::string folder;        // the Project Manager folder: the workspace's name made safe
  std::string project_name;  // the name the Resolve project is to have
  bool from_template = false;
};
constexpr auto json_record(const StartReply*) {
  using R = StartReply;
  return json::record<R>(
      "StartReply", json::field("launch", &R::launch), json::field("folder", &R::folder),
      json::field("projectName", &R::project_name), json::field("fromTemplate", &R::from_template));
}

// The start request: a template start needs both `doc` (the share's document id) and `path`
// (inside that shared folder, "/" between folders); without either it starts blank.
struct StartRequest {
  std::int64_t workspace = 0;
  std::string project;
  std::optional<std::string> doc;
  std::optional<std::string> path;
};
constexpr auto json_record(const StartRequest*) {
  using R = StartRequest;
  return json::record<R>("StartRequest", json::field("workspace", &R::workspace),
                         json::field("project", &R::project), json::field("doc", &R::doc),
                         json::field("path", &R::path));
}

// Every failure is the sentence the page shows. Takes `library_lock` only for the moment the
// project's library folder is claimed; the file work runs on the blocking pool. What was done
// before a later step failed stays: a prepared template, the lock, the record.
boost::asio::awaitable<base::Result<StartReply>> start_project(core::App& app,
                                                               StartRequest request);

}  // namespace montaro::checkout
