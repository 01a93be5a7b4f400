/*
 * Takes a project file from the user's disk to a placed version in one coroutine. The project's
 * lock and the file's extension are checked first, then the file is read, its paths are rewritten
 * through the workspace's folder table, and the result goes to a work file that is placed as the
 * next version. Each step needs the one before it, and a failure ends the run with an error to
 * show. Blocking work is handed to the blocking pool, while the workspace view read at the start
 * serves every later step.
 */
#include "app/checkout/send_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/relink.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "app/checkout/versions/version_place.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/user_error.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve_files/share_places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/ascii.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view k_choose_a_drp =
    "Choose a DaVinci Resolve project file (.drp): in Resolve, File \u203a Export Project.";

// Shared by the check of the user's file and the check after rewriting, so both failures read
// alike.
std::string unreadable_project_file(const base::Error& error) {
  return "Montaro can't read this project file: " + base::error_text(error);
}

// The user's file whole, read without waiting on a pipe or device that has its name.
base::Result<std::string> read_project_file(const std::string& file) {
  auto failed = [&](const std::string& why) {
    return base::fail("Montaro can't read " + file + ": " + why);
  };
  // O_NONBLOCK lets the open of a pipe without a writer return at once instead of hanging a pool
  // thread; O_NOCTTY keeps a terminal device from becoming the controlling one.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return failed(base::os_error_text(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read below, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return failed(base::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return failed(base::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed("it is not a file");
  // A file of exactly 1 GiB still passes; one byte more is refused before any memory is reserved
  // for it.
  if (static_cast<std::uint64_t>(st.st_size) > k_max_project_file_bytes) {
    return failed("it is larger than a project file can be (1 GiB)");
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(base::os_error_text(errno));
    }
    if (got == 0) break;
    // The size is checked again while reading, because the file may grow after fstat. The test
    // comes before the append, so `bytes` can't pass the limit.
    if (bytes.size() + static_cast<std::size_t>(got) > k_max_project_file_bytes) {
      return failed("it is larger than a project file can be (1 GiB)");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The copy to send, written to a file of the library's work area for placing.
struct Prepared {
  fs::path work_file;
  std::string digest;
  // Sum of rewritten paths and rewritten clips: 3 paths and 2 clips give 5. It stays 0 when there
  // is no table to apply.
  std::uint64_t remapped = 0;
  std::vector<std::string> outside;
};

// Removes the work file whatever the outcome.
class WorkFile {
 public:
  explicit WorkFile(fs::path path) : path_(std::move(path)) {}
  ~WorkFile() {
    // The error_code form of remove doesn't throw on a file system error, which would end the
    // program from a destructor. A file that is already gone is no error either.
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

 private:
  fs::path path_;
};

base::Status write_work_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closes before the last check, because buffered bytes may reach the disk only then; a full disk
  // could otherwise pass as success.
  if (out) out.close();
  if (!out)
    return base::fail(base::Error("writing " + path.string()).caused_by("the write failed"));
  return {};
}

// Rewrites the bytes through the project folders' table (none: sent as they are), lists what lies
// in no shared folder, refuses content that is a version already, and writes the copy out.
base::Result<Prepared> prepare_copy(core::AppState& state, const WorkspaceView& view,
                                    const std::string& project, std::string bytes,
                                    const WorkspaceRemap& remap) {
  Prepared prepared;
  const resolve::RemapTable& table = remap.folder_table;
  // Either half of the table is reason enough to rewrite. With both empty the user's bytes go on
  // unchanged.
  if (!table.folders.empty() || !table.files.empty()) {
    auto rewritten = resolve::rewrite_drp(bytes, table);
    if (!rewritten) {
      return base::fail("Montaro couldn't prepare this project file: " +
                        base::error_text(rewritten.error()));
    }
    prepared.remapped = rewritten->paths_rewritten + rewritten->clips_rewritten;
    bytes = std::move(rewritten->bytes);  // the user's bytes are let go here
  }
  // Read from the rewritten bytes, so `outside` lists paths as the sent copy holds them and not as
  // the user's export did.
  auto paths = resolve::drp_media_paths(bytes);
  if (!paths) return base::fail(unreadable_project_file(paths.error()));
  prepared.outside = resolve_files::classify_media_paths(paths->timeline_paths,
                                                         paths->media_pool_paths, remap.places)
                         .outside;
  // Hashed after rewriting, since that is the content being sent. The same export sent twice
  // through the same table is therefore caught by the loop below, though the user's own file may
  // have another hash. That check also comes before the work file is made, so a refusal leaves
  // nothing to remove.
  prepared.digest = engine::blobs::sha256_hex(bytes);
  for (const VersionRow& row : project_drp_files(state, view.workspace, view, project)) {
    if (row.sha256.size() == prepared.digest.size() &&
        base::same_ignoring_ascii_case(row.sha256, prepared.digest)) {
      return base::fail("That's the same as " + row.name +
                        ": nothing new to send. Export again from Resolve after your changes.");
    }
  }
  MONTARO_TRY(prepared.work_file,
              make_work_folder(work_folders(resolve::resolve_library_root(state)), "send"));
  // No `WorkFile` owns the path yet, so a half-written file has to be removed here. On success the
  // caller takes over the removal.
  if (auto written = write_work_file(prepared.work_file, bytes); !written) {
    std::error_code ec;
    fs::remove(prepared.work_file, ec);
    return base::fail(std::move(written).error());
  }
  return prepared;
}

}  // namespace

// "/a/Edit.DRP/" loses its slash, the name becomes "Edit.DRP" and the text after its last dot
// matches. "/a/.drp" fails because its only dot is at position 0, and "Edit.drp.zip" because only
// the last dot counts.
bool has_drp_extension(std::string_view file) {
  while (!file.empty() && file.back() == '/') file.remove_suffix(1);
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return base::same_ignoring_ascii_case(name.substr(dot + 1), "drp");
}

asio::awaitable<base::Result<SentVersion>> send_version(core::App& app, std::int64_t workspace,
                                                        std::string project, std::string file,
                                                        bool hand_back) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // Keeps the state alive across every suspension below; `state` is only a reference into it.
  std::shared_ptr<core::AppState> held_state = app.state();
  core::AppState& state = *held_state;

  // This lambda and the ones below capture locals by reference. That holds because each is awaited
  // on the spot, so the coroutine's frame outlives the work on the pool.
  auto read_view = [&] { return project_workspace_view(state, workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return base::fail(core::user_failure(state, std::move(viewed).error()));
  const WorkspaceView view = std::move(viewed).value();
  const std::string name = find_project_doc(view.docs, project);
  // Only someone else's lock stops the sending; no lock, or the user's own, lets it go on.
  if (const std::optional<Lock> lock = find_lock(view, project); lock && !lock->mine) {
    co_return base::fail(member_name(view.members, lock->email) + " has " + name +
                         " now, so a version from you could overwrite their work. Ask them to "
                         "send it back first. Your file stays where it is.");
  }
  if (!has_drp_extension(file)) co_return base::fail(std::string(k_choose_a_drp));

  auto read = [&]() -> base::Result<std::string> {
    MONTARO_TRY(std::string bytes, read_project_file(file));
    // The paths are thrown away: this only proves that the file can be read as a project, before
    // the service is asked for the share places.
    if (auto paths = resolve::drp_media_paths(bytes); !paths) {
      return base::fail(unreadable_project_file(paths.error()));
    }
    return bytes;
  };
  MONTARO_CO_TRY(std::string bytes, co_await runtime::spawn_blocking(app.runtime(), read));

  auto remap = co_await workspace_remap_table(app, state, project, workspace);
  if (!remap) co_return base::fail(core::user_failure(state, std::move(remap).error()));

  // `bytes` is moved into the call, so it must not be used after this step.
  auto prepare = [&] { return prepare_copy(state, view, project, std::move(bytes), *remap); };
  MONTARO_CO_TRY(Prepared prepared, co_await runtime::spawn_blocking(app.runtime(), prepare));
  // Held by pointer so that the file can be removed at a chosen moment, on the pool. If the
  // coroutine ends earlier, the destructor still removes it.
  auto work = std::make_unique<WorkFile>(prepared.work_file);

  auto placed = co_await place_version_file(app, state, workspace, view, project,
                                            prepared.work_file, prepared.digest, "drp");
  {
    // Runs before `placed` is examined, so the work file goes on success and on failure alike, and
    // the deletion doesn't block the coroutine's own thread.
    auto drop = [&] { work.reset(); };
    co_await runtime::spawn_blocking(app.runtime(), drop);
  }
  if (!placed) co_return base::fail(std::move(placed).error());
  core::log_activity(
      state, "project",
      "Sent version " + std::to_string(placed->number) + " of " + name + ": " + placed->name,
      workspace, project);

  SentVersion sent;
  sent.name = placed->name;
  sent.file = base::path_text(placed->path.native());
  sent.number = placed->number;
  sent.remapped = prepared.remapped;
  sent.outside = std::move(prepared.outside);
  // Without a lock of the user's own there is nothing to hand back: the version still counts as
  // sent and `handed_back` stays false.
  if (hand_back) {
    // The documents read at the start: the lock as the user saw it when sending.
    if (const std::optional<Lock> lock = find_lock(view, project); lock && lock->mine) {
      // Comes after placing, because the lock has to name the placed file and the digest of its
      // content.
      MONTARO_CO_TRY_VOID(co_await mark_returning(app, state, view, project, placed->name,
                                                  workspace, prepared.digest));
      sent.handed_back = true;
    }
  }
  (void)state.events().emit("versions-changed", "null");
  co_return sent;
}

}  // namespace montaro::checkout
