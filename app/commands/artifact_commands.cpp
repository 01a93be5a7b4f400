// Installing a downloaded template, macro or LUT of the artifacts place into Resolve's folder for
// its kind, in one click. The copy is checked against the shared file's SHA-256 and never replaces
// a file already there; only the artifacts place installs, so a project's footage never does.

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/assets/artifacts/artifact_kinds.hpp"
#include "app/assets/artifacts/install_copy.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/activity.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

constexpr std::string_view k_only_artifacts = "Only artifacts can be installed into Resolve.";
constexpr std::string_view k_file_gone = "That file is no longer in the folder.";
constexpr std::string_view k_not_installed_kind = "Montaro does not install a {}.";
constexpr std::string_view k_download_first =
    "Download it first: only files on this PC can be installed.";
constexpr std::string_view k_installed_activity = "Installed {} into {}, SHA-256 checked";

// One file of a shared folder of the artifacts place.
struct InstallArtifactArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
};
constexpr auto json_record(const InstallArtifactArgs*) {
  using A = InstallArtifactArgs;
  return json::record<A>("InstallArtifactArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path));
}

struct InstalledArtifact {
  std::string target;
  std::string hint;
};
constexpr auto json_record(const InstalledArtifact*) {
  using R = InstalledArtifact;
  return json::record<R>("InstalledArtifact", json::field("target", &R::target),
                         json::field("hint", &R::hint));
}

// A task command: it runs on the blocking pool, where the copy and its digests belong.
base::Result<InstalledArtifact> install_artifact(Call& call, const InstallArtifactArgs& args) {
  core::AppState& state = *call.state;
  MONTARO_TRY(auto announcement, shares::find_share_announcement(state, args.workspace, args.doc));
  if (announcement.project != "artifacts") return base::fail(std::string(k_only_artifacts));
  const shares::CatalogItem* entry = shares::find_catalog_item(announcement.catalog, args.path);
  if (!entry) return base::fail(std::string(k_file_gone));
  const assets::artifacts::ArtifactType type = assets::artifacts::artifact_type(entry->path);
  if (!type.target)
    return base::fail(base::fill(k_not_installed_kind, {base::lower_full(type.type_label)}));
  const auto folder =
      resolve::resolve_support_folder(assets::artifacts::support_folder_of(*type.target));
  if (!folder) return base::fail(std::string(assets::artifacts::k_no_resolve_folder));
  auto source = pulls::file_on_this_pc(state, args.workspace, args.doc, announcement, *entry);
  if (!source) return base::fail(std::string(k_download_first));

  assets::artifacts::InstallOrder order;
  order.source = std::move(*source);
  order.folder = *folder;
  order.name = assets::artifacts::installed_name(entry->path);
  order.sha256 = entry->sha256;
  MONTARO_TRY(auto installed, assets::artifacts::install_copy(order));
  const std::string_view label = assets::artifacts::target_label(*type.target);
  core::log_activity(state, "installed", base::fill(k_installed_activity, {order.name, label}),
                     args.workspace, std::string("artifacts"));
  return InstalledArtifact{installed.string(),
                           std::string(assets::artifacts::target_hint(*type.target))};
}

}  // namespace

void add_artifact_commands(Dispatcher& dispatcher) {
  dispatcher.add("install_artifact", typed(install_artifact));
}

}  // namespace montaro::commands::detail
