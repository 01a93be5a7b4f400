#include "app/project_folders/first_share_check.hpp"

#include <algorithm>
#include <limits>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/fs_ops.hpp"

namespace montaro::project_folders {

namespace {

namespace asio = boost::asio;

// 100-nanosecond steps from 1601-01-01 to 1970-01-01: the start of a Windows file time.
constexpr std::int64_t k_file_time_at_1970 = 116'444'736'000'000'000;
constexpr std::int64_t k_file_time_per_second = 10'000'000;

// Whether `from` can be written as a Windows file time, the unit other PCs compare it in.
bool fits_file_time(std::uint64_t from) {
  constexpr auto most = static_cast<std::uint64_t>(
      (std::numeric_limits<std::int64_t>::max() - k_file_time_at_1970) / k_file_time_per_second);
  return from <= most;
}

bool is_place(std::string_view project) { return project.empty() || project == "artifacts"; }

FirstShare share_now() { return {FirstShare::Kind::share, 0}; }
FirstShare undecided() { return {}; }

}  // namespace

std::string added_checked_key(std::int64_t workspace, std::string_view project) {
  return "added_checked:" + std::to_string(workspace) + ":" + std::string(project);
}

std::optional<std::uint64_t> parse_folders_from(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> sync_folders_task(const ForeignFiles& foreign,
                                               const std::filesystem::path& folder,
                                               std::uint64_t from, const BirthTimeOf& birth) {
  if (!fits_file_time(from)) return std::nullopt;
  auto files = engine::blobs::walk_folder(folder);
  if (!files) return std::nullopt;
  std::uint64_t count = 0;
  for (const engine::blobs::WalkEntry& file : *files) {
    if (!file.has_metadata) continue;
    // Made at `from` or later: the program was there to see it come.
    const auto born = birth(file.full);
    if (born && born->seconds >= 0 && static_cast<std::uint64_t>(born->seconds) >= from) continue;
    if (counts_as_added(foreign, file)) ++count;
  }
  return count;
}

FirstShare decide_first_share(core::AppState& state, std::int64_t workspace,
                              std::string_view project, const std::filesystem::path& folder,
                              std::string_view folder_text, const std::vector<server::Doc>& docs,
                              const BirthTimeOf& birth) {
  const std::string key = added_checked_key(workspace, project);
  std::uint64_t from = 0;
  {
    auto connection = state.lock_database();
    // An automatic share the caller could not see is never decided over.
    auto autos = places::auto_shares(connection->db);
    if (!autos) return undecided();
    const bool shared =
        std::any_of(autos->begin(), autos->end(), [&](const places::AutoShareRow& row) {
          return row.workspace_id == workspace && row.project == project;
        });
    if (shared) return undecided();

    auto stamp = core::read_setting(
        *connection, is_place(project) ? "place_folders_from" : "project_folders_from");
    if (!stamp) return undecided();
    // Set up after project folders came: every folder was made by the program.
    if (!*stamp) return share_now();
    // A damaged stamp can't tell old files from new ones.
    auto parsed = parse_folders_from(**stamp);
    if (!parsed) return undecided();
    from = *parsed;

    // Counted once already, whatever came of it; a project_folders row alone (written by a
    // kept or moved folder, the switch, or brought back with a profile) says nothing of that.
    auto checked = core::read_setting(*connection, key);
    if (!checked) return undecided();
    if (*checked) return share_now();
  }
  if (has_unopened_share_doc(docs)) return undecided();

  ForeignFilesRead foreign =
      read_foreign_files(state, -1, workspace, project, folder_text, docs, {});
  if (!foreign.complete) return undecided();
  const std::optional<std::uint64_t> count = sync_folders_task(foreign.files, folder, from, birth);
  if (!count) return undecided();
  {
    auto connection = state.lock_database();
    (void)core::write_setting(*connection, key, "1");
  }
  if (*count == 0) return share_now();
  return {FirstShare::Kind::hold, *count};
}

asio::awaitable<FirstShare> first_share_check(core::App& app, std::int64_t workspace,
                                              std::string_view project,
                                              const std::filesystem::path& folder,
                                              std::string_view folder_text,
                                              const std::vector<server::Doc>& docs) {
  auto state = app.state();
  if (!state) co_return undecided();
  auto decide = [&, state] {
    return decide_first_share(*state, workspace, project, folder, folder_text, docs);
  };
  try {
    co_return co_await runtime::spawn_blocking(app.runtime(), decide);
  } catch (const std::exception&) {
    co_return undecided();
  }
}

}  // namespace montaro::project_folders
