#pragma once
// What the endpoint calls share: the paths below one workspace and the calls whose reply is
// read as any JSON value and dropped.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/server/api.hpp"
#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::server::detail {

// "/v1/workspaces/{ws}" followed by `rest`.
inline std::string workspace_path(WorkspaceId workspace, std::string_view rest = {}) {
  return "/v1/workspaces/" + std::to_string(workspace.value) + std::string(rest);
}

// A call without a body whose success reply must still be one JSON document.
inline base::Status send_dropping_reply(const ApiClient& client, Method method,
                                        std::string_view path) {
  auto reply = api_send<json::Value>(client, method, path);
  if (!reply) return base::fail(std::move(reply).error());
  return {};
}

template <class B>
base::Status send_dropping_reply(const ApiClient& client, Method method, std::string_view path,
                                 const B& body) {
  auto reply = api_send<json::Value>(client, method, path, body);
  if (!reply) return base::fail(std::move(reply).error());
  return {};
}

}  // namespace montaro::server::detail
