#pragma once
// Argument records many commands share.

#include <cstdint>
#include <string>

#include "json/records.hpp"

namespace montaro::commands {

struct NoArgs {};
constexpr auto json_record(const NoArgs*) { return json::record<NoArgs>("NoArgs"); }

// A row named by its id.
struct IdArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const IdArgs*) {
  return json::record<IdArgs>("IdArgs", json::field("id", &IdArgs::id));
}

struct WorkspaceArgs {
  std::int64_t workspace = 0;
};
constexpr auto json_record(const WorkspaceArgs*) {
  return json::record<WorkspaceArgs>("WorkspaceArgs",
                                     json::field("workspace", &WorkspaceArgs::workspace));
}

// An item of a workspace's structure to be deleted, with or without the projects under it.
struct DeleteItemArgs {
  std::int64_t workspace = 0;
  std::string item;
  bool with_projects = false;
};
constexpr auto json_record(const DeleteItemArgs*) {
  return json::record<DeleteItemArgs>("DeleteItemArgs",
                                      json::field("workspace", &DeleteItemArgs::workspace),
                                      json::field("item", &DeleteItemArgs::item),
                                      json::field("withProjects", &DeleteItemArgs::with_projects));
}

// A folder or file of this PC.
struct PathArgs {
  std::string path;
};
constexpr auto json_record(const PathArgs*) {
  return json::record<PathArgs>("PathArgs", json::field("path", &PathArgs::path));
}

// An account, by its e-mail address.
struct EmailArgs {
  std::string email;
};
constexpr auto json_record(const EmailArgs*) {
  return json::record<EmailArgs>("EmailArgs", json::field("email", &EmailArgs::email));
}

// An account and the code the service e-mailed to it.
struct EmailCodeArgs {
  std::string email;
  std::string code;
};
constexpr auto json_record(const EmailCodeArgs*) {
  return json::record<EmailCodeArgs>("EmailCodeArgs", json::field("email", &EmailCodeArgs::email),
                                     json::field("code", &EmailCodeArgs::code));
}

// A code the person typed.
struct CodeArgs {
  std::string code;
};
constexpr auto json_record(const CodeArgs*) {
  return json::record<CodeArgs>("CodeArgs", json::field("code", &CodeArgs::code));
}

}  // namespace montaro::commands
