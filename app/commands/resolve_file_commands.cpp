// A Resolve project file in a shared folder: how much of its media is on this PC, and opening it
// in Resolve.

#include <optional>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/resolve_files/project_file.hpp"
#include "json/records.hpp"

namespace montaro::resolve_files {

// It sits in the namespace of NoAccessFolder so that lookup by argument type finds it when a
// ResolveCheckView, which holds a list of them, is written. The pointer only picks the overload
// and is never read.
constexpr auto json_record(const NoAccessFolder*) {
  return json::record<NoAccessFolder>("NoAccessFolder",
                                      json::field("folderName", &NoAccessFolder::folder_name),
                                      json::field("clips", &NoAccessFolder::clips),
                                      json::field("editors", &NoAccessFolder::editors));
}

}  // namespace montaro::resolve_files

namespace montaro::commands::detail {
namespace {

// Names one project file: the workspace, the document of the shared folder, and the path inside
// that folder with forward slashes, such as "Cut/Edit.drp".
struct ProjectFileArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
};
constexpr auto json_record(const ProjectFileArgs*) {
  using A = ProjectFileArgs;
  return json::record<A>("ProjectFileArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path));
}

struct OpenProjectFileArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
  // The page may leave this out; open_in_resolve then takes it as false, so a project someone else
  // holds is refused unless looking only was asked for.
  std::optional<bool> look_only;
};
constexpr auto json_record(const OpenProjectFileArgs*) {
  using A = OpenProjectFileArgs;
  return json::record<A>("OpenProjectFileArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path),
                         json::field("lookOnly", &A::look_only));
}

// The clips add up across the fields: with two clips, one on this PC and one outside the shared
// folders, clips is 2, here is 1, outside has one path and to_download is empty. An outside clip
// stays in the total even though it can't be downloaded.
struct ResolveCheckView {
  std::uint64_t clips = 0;
  std::uint64_t here = 0;
  std::vector<resolve_files::MissingFolder> to_download;
  std::vector<std::string> outside;
  bool mine = false;
  std::vector<resolve_files::NoAccessFolder> no_access;
};
constexpr auto json_record(const ResolveCheckView*) {
  using V = ResolveCheckView;
  return json::record<V>("ResolveCheckView", json::field("clips", &V::clips),
                         json::field("here", &V::here), json::field("toDownload", &V::to_download),
                         json::field("outside", &V::outside), json::field("mine", &V::mine),
                         json::field("noAccess", &V::no_access));
}

// The file is this PC's own copy, not the one in the shared folder. One clip can count more than
// once in remapped_paths: used in the timeline and in the media pool, it gives 2. The offline list
// keeps the paths as the project has them.
struct OpenedProjectView {
  std::string file;
  bool launched = false;
  std::uint64_t remapped_paths = 0;
  std::vector<std::string> offline;
};
constexpr auto json_record(const OpenedProjectView*) {
  using V = OpenedProjectView;
  return json::record<V>(
      "OpenedProjectView", json::field("file", &V::file), json::field("launched", &V::launched),
      json::field("remappedPaths", &V::remapped_paths), json::field("offline", &V::offline));
}

// A failed check returns its error here and no view is built. The lists are moved out because the
// checked value is local and isn't used again.
base::Result<ResolveCheckView> resolve_check(Call& call, const ProjectFileArgs& args) {
  MONTARO_TRY(auto checked,
              resolve_files::resolve_check(*call.state, args.workspace, args.doc, args.path));
  return ResolveCheckView{.clips = checked.clips,
                          .here = checked.here,
                          .to_download = std::move(checked.missing),
                          .outside = std::move(checked.outside),
                          .mine = checked.mine,
                          .no_access = std::move(checked.no_access)};
}

base::Result<OpenedProjectView> open_in_resolve(Call& call, const OpenProjectFileArgs& args) {
  MONTARO_TRY(auto opened,
              resolve_files::open_project_file(*call.state, args.workspace, args.doc, args.path,
                                               args.look_only.value_or(false)));
  return OpenedProjectView{.file = std::move(opened.file),
                           .launched = opened.launched,
                           .remapped_paths = opened.remapped_paths,
                           .offline = std::move(opened.offline)};
}

}  // namespace

// Neither handler writes to the activity log itself or needs other services, so only the
// dispatcher is passed. The JSON names in the records above are what the page sends and reads, so
// renaming one changes both sides.
void add_resolve_file_commands(Dispatcher& dispatcher) {
  dispatcher.add("resolve_check", typed(resolve_check));
  dispatcher.add("open_in_resolve", typed(open_in_resolve));
}

}  // namespace montaro::commands::detail
