#pragma once
// What the artifacts listing shows for one shared file: its kind, and whether this PC already has
// it in Resolve's folder for that kind. Blocking: it may hash an installed copy, once per change
// of that copy (the digest cache keeps the rest).

#include <string>

#include "app/shares/announcement.hpp"
#include "json/records.hpp"

namespace montaro::assets::artifacts {

// "installed", "different", "none", "noresolve" or "manual".
struct Artifact {
  std::string type_id;
  std::string type_label;
  std::string install;
  std::string dest;  // empty when the kind installs nowhere
  std::string hint;
  bool operator==(const Artifact&) const = default;
};
constexpr auto json_record(const Artifact*) {
  using A = Artifact;
  return json::record<A>("Artifact", json::field("typeId", &A::type_id),
                         json::field("typeLabel", &A::type_label),
                         json::field("install", &A::install), json::field("dest", &A::dest),
                         json::field("hint", &A::hint));
}

// Never fails: an unreadable copy, a missing Resolve folder and a failed hash are states.
Artifact artifact_info(const shares::CatalogItem& entry);

}  // namespace montaro::assets::artifacts
