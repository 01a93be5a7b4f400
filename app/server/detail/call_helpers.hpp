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
#include "base/try.hpp"

namespace montaro::server::detail {

// "/v1/workspaces/{ws}" followed by `rest`.
inline std::string workspace_path(WorkspaceId workspace, std::string_view rest = {}) {
  return "/v1/workspaces/" + std::to_string(workspace.value) + std::string(rest);
}

// A call without a body whose success reply must still be one JSON document.
inline base::Status send_dropping_reply(const ApiClient& client, Method method,
                                        std::string_view path) {
  MONTARO_TRY_VOID(api_send<json::Value>(client, method, path));
  return {};
}

template <class B>
base::Status send_dropping_reply(const ApiClient& client, Method method, std::string_view path,
                                 const B& body) {
  MONTARO_TRY_VOID(api_send<json::Value>(client, method, path, body));
  return {};
}

}  // namespace montaro::server::detail
