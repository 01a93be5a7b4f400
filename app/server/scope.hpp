#pragma once
// The part of the user's workspaces a view of the page is about, as the page sends it: an object
// tagged by "kind" ({"kind":"series","workspace":7,"id":"s1"}), or the array form
// ["series",7,"s1"]. Only read, never written.

#include <string>
#include <variant>

#include "app/server/ids.hpp"
#include "json/records.hpp"

namespace montaro::server {

struct Scope {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Workspace {
    WorkspaceId workspace;
    friend bool operator==(const Workspace&, const Workspace&) = default;
  };
  struct Library {
    WorkspaceId workspace;
    friend bool operator==(const Library&, const Library&) = default;
  };
  struct Artifacts {
    WorkspaceId workspace;
    friend bool operator==(const Artifacts&, const Artifacts&) = default;
  };
  struct Series {
    WorkspaceId workspace;
    std::string id;
    friend bool operator==(const Series&, const Series&) = default;
  };
  struct Project {
    WorkspaceId workspace;
    std::string id;
    friend bool operator==(const Project&, const Project&) = default;
  };

  // In the order of the tags "all", "workspace", "library", "artifacts", "series", "project".
  std::variant<All, Workspace, Library, Artifacts, Series, Project> value;

  friend bool operator==(const Scope&, const Scope&) = default;
};

}  // namespace montaro::server

namespace montaro::json {

template <>
struct Codec<server::Scope> {
  // The name the command table gives an argument of this shape.
  static constexpr std::string_view record_name = "Scope";
  static std::string expected() { return "internally tagged enum Scope"; }
  static ReadStatus read(const Value& v, server::Scope& out, const Origin& o);
};

}  // namespace montaro::json
