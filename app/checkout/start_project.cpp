/*
 * Starts a workspace project's Resolve project in a fixed order: checks first, then the template's
 * copy, the project lock, the claimed library folder with its local record, and Resolve itself
 * last. Blocking work goes to the blocking pool through lambdas that refer to the coroutine's
 * locals, which stay alive because each call is awaited before the coroutine moves on. The
 * template passes from a catalog entry to a `VersionRow`, to a verified open file, to rewritten
 * bytes in `.montaro/imports`. Nothing here creates the library project: the record's `adopt` flag
 * leaves that step to the check-out service.
 */
#include "app/checkout/start_project.hpp"

#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/checkout/bring_in.hpp"
#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_lock.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/relink.hpp"
#include "app/checkout/send_version.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/user_error.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "base/atomic_file.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Anything at the path, or a path that can't be looked at, stands in the new project's way.
bool something_at(const fs::path& path) {
  // symlink_status looks at the link itself, so a dangling link counts as something there. When
  // the path can't be examined the type is not `not_found` either, which is why `ec` needs no
  // check of its own.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::string folder_taken(const std::string& project_name, const fs::path& folder) {
  return "There's already a project called " + project_name + " in Montaro's library on this PC (" +
         base::path_text(folder.native()) + "). Move or rename it first.";
}

// The checked file whole, from the descriptor the check read, never from its name again.
base::Result<std::string> read_held_file(const VersionFile& file) {
  std::string bytes;
  char buffer[1 << 16];
  // pread takes its own offset, so the read starts at byte 0 wherever the descriptor's position
  // was left, and doesn't move it.
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(file.file.get(), buffer, sizeof buffer, at);
    if (got < 0) {
      // An interrupted call has read nothing, so it is repeated at the same offset.
      if (errno == EINTR) continue;
      return base::fail(base::os_error_text(errno));
    }
    if (got == 0) return bytes;
    // Checked before appending, so `bytes` never grows past the limit even if the file grows
    // during the read. A file of exactly the limit passes; one more byte fails.
    if (bytes.size() + static_cast<std::size_t>(got) > k_max_project_file_bytes) {
      return base::fail("it is larger than a project file can be (1 GiB)");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// The template's catalog entry as a version row, so it is found and checked like one.
std::optional<VersionRow> template_row(const WorkspaceRemap& remap, const std::string& doc,
                                       const std::string& path) {
  // Both the document id and the path must match exactly. The first place with that id decides: if
  // its catalog lacks the path, the answer is nullopt and later places aren't tried.
  for (const resolve_files::SharePlace& place : remap.places) {
    if (place.doc_id != doc) continue;
    for (const shares::CatalogItem& item : place.announcement.catalog) {
      if (item.path != path) continue;
      VersionRow row;
      row.doc_id = doc;
      row.path = path;
      // For "Shows/Show.drp" rfind gives 5, so the name starts at 6: "Show.drp". Without a slash
      // npos + 1 wraps to 0 and the whole path is the name.
      row.name = path.substr(path.rfind('/') + 1);
      row.sha256 = item.sha256;
      row.size = item.size;
      return row;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Finds the template on this PC, checks it against its catalog entry, remaps its media for this
// PC and writes the copy Resolve imports. Answers the prepared file.
base::Result<fs::path> prepare_template(core::AppState& state, const fs::path& root,
                                        const WorkspaceView& view, const WorkspaceRemap& remap,
                                        const VersionRow& row, const std::string& project_name) {
  // Two different outcomes: an error means a file is there but fails the check, while an empty
  // result means this PC has no copy yet.
  MONTARO_TRY(std::optional<VersionFile> found,
              verify_version_file(state, view.workspace, view, row));
  if (!found) return base::fail("Download the template first.");
  auto bytes = read_held_file(*found);
  if (!bytes) return base::fail("Montaro can't read the template: " + bytes.error().full_text());
  auto rewritten = resolve::rewrite_drp(*bytes, remap.share_table);
  if (!rewritten) {
    return base::fail("Montaro couldn't prepare the template for this PC: " +
                      base::error_text(rewritten.error()));
  }
  // The original can be up to 1 GiB, and the rewritten copy is in memory beside it. clear() keeps
  // the capacity, so shrink_to_fit() is what asks for the memory back before the write.
  bytes->clear();
  bytes->shrink_to_fit();

  const fs::path imports = root / ".montaro" / "imports";
  std::error_code ec;
  fs::create_directories(imports, ec);
  if (ec) return base::fail(ec.message());
  // The caller passes the name already made safe for files, so it can't add folders to the path.
  const std::string name = project_name + ".drp";
  const std::string& out = rewritten->bytes;
  // The .part file lies beside its target, so both are on one file system, as a rename between
  // them needs.
  auto written = base::write_file_atomically(
      imports / name, imports / ("." + name + ".part"),
      std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  if (!written) return base::fail(base::os_error_text(written.error().err));
  return imports / name;
}

// The project's own library folder, claimed under the library lock, then the record that asks
// the check-out service to adopt what Resolve makes. Answers a folder that something else holds
// already, in which case the record waits unadopted.
base::Result<std::optional<fs::path>> record_start(core::AppState& state, const fs::path& root,
                                                   std::int64_t workspace,
                                                   const std::string& project,
                                                   const std::string& ws_name,
                                                   const std::string& name, const fs::path& plain) {
  // Held until the function returns, so claiming the folder and writing the record are one step to
  // others that take this lock. Waiting for it blocks the thread, so this function belongs on the
  // blocking pool.
  base::AsyncMutex::Guard held = base::lock_blocking(library_lock(state));
  MONTARO_TRY(const fs::path claimed,
              claim_library_folder(state, root, workspace, project, ws_name, name));
  // Another project's record holds the plain folder: the adoption moves Resolve's new project
  // into the numbered one, which must be free for that.
  if (claimed != plain && something_at(claimed)) return std::optional<fs::path>(claimed);
  // `base`, `db_sha`, `seen_open` and `error` are cleared so that nothing from an earlier
  // check-out of this project is taken for the state of the new one. `adopt` is what the service
  // looks for.
  update_local_state(state, workspace, project, [&](Local& local) {
    local.ws_name = ws_name;
    local.name = name;
    local.base.reset();
    local.db_sha.clear();
    local.checked_out = true;
    local.seen_open = false;
    local.adopt = true;
    local.error.reset();
    return true;
  });
  // An empty optional is the success case here; a path means the start was stopped by that folder.
  return std::optional<fs::path>();
}

}  // namespace

// The request is taken by value, so its strings live in the coroutine's frame across every
// suspension. The project's lock comes after the read-only checks and the template, so a refusal
// in those leaves the project untaken.
asio::awaitable<base::Result<StartReply>> start_project(core::App& app, StartRequest request) {
  const std::int64_t workspace = request.workspace;
  const std::string project = std::move(request.project);
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // The shared pointer keeps the state alive while the coroutine is suspended; the plain reference
  // below couldn't.
  std::shared_ptr<core::AppState> held_state = app.state();
  core::AppState& state = *held_state;

  auto require = [&] { return resolve::require_resolve_library(state); };
  MONTARO_CO_TRY(const fs::path root, co_await runtime::spawn_blocking(app.runtime(), require));

  auto read_view = [&] { return project_workspace_view(state, workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return base::fail(core::user_failure(state, std::move(viewed).error()));
  const WorkspaceView view = std::move(viewed).value();
  const std::string name = find_project_doc(view.docs, project);

  auto list = [&] { return project_drp_files(state, workspace, view, project); };
  const std::vector<VersionRow> rows = co_await runtime::spawn_blocking(app.runtime(), list);
  for (const VersionRow& row : rows) {
    // Only a row of kind "folder" stops the start. Versions sent as .drp files don't, since they
    // aren't a library project to open.
    if (row.kind == "folder") {
      co_return base::fail(name + " already has a Resolve project in Montaro: open it to edit.");
    }
  }
  // The user's own lock is no obstacle, so a start can be repeated after an earlier one got as far
  // as taking it.
  if (const std::optional<Lock> lock = find_lock(view, project); lock && !lock->mine) {
    co_return base::fail(member_name(view.members, lock->email) + " has " + name + " checked out.");
  }

  StartReply reply;
  reply.folder = core::safe_file_name(view.name);
  reply.project_name = core::safe_file_name(name);
  // Where Resolve puts a project of that name in that Project Manager folder.
  const fs::path plain = library_project_folder(root, view.name, name);
  // Looked at before the lock is taken. record_start looks again only when the claim gives a
  // different, numbered folder.
  auto look = [&] { return something_at(plain); };
  if (co_await runtime::spawn_blocking(app.runtime(), look)) {
    co_return base::fail(folder_taken(reply.project_name, plain));
  }

  std::optional<fs::path> prepared;
  // With only one of the two given, the start is blank rather than refused, and `prepared` stays
  // empty, which later selects how Resolve is launched.
  if (request.doc && request.path) {
    // This comparison is case-sensitive, so "Show.DRP" is refused here, before the shares are
    // consulted.
    if (!request.path->ends_with(".drp")) {
      co_return base::fail("A template is a DaVinci Resolve project file (.drp).");
    }
    auto remap = co_await workspace_remap_table(app, state, project, workspace);
    if (!remap) co_return base::fail(core::user_failure(state, std::move(remap).error()));
    // The row is looked up in the catalogs just read, so a template withdrawn since the page was
    // shown is refused.
    const std::optional<VersionRow> row = template_row(*remap, *request.doc, *request.path);
    if (!row) co_return base::fail("That template is no longer shared.");
    auto prepare = [&] {
      return prepare_template(state, root, view, *remap, *row, reply.project_name);
    };
    MONTARO_CO_TRY(prepared, co_await runtime::spawn_blocking(app.runtime(), prepare));
    reply.from_template = true;
  }

  auto taken = co_await take_lock(app, state, workspace, project, std::nullopt, false);
  if (!taken) co_return base::fail(core::user_failure(state, std::move(taken).error()));

  auto record = [&] {
    return record_start(state, root, workspace, project, view.name, name, plain);
  };
  MONTARO_CO_TRY(const std::optional<fs::path> occupied,
                 co_await runtime::spawn_blocking(app.runtime(), record));
  if (occupied) co_return base::fail(folder_taken(reply.project_name, *occupied));

  if (prepared) {
    auto open = [&] { return resolve::open_with_resolve(*prepared); };
    MONTARO_CO_TRY(const bool opened, co_await runtime::spawn_blocking(app.runtime(), open));
    // `opened` is false when no Resolve was really started, which the page is told as "demo".
    reply.launch = opened ? "started" : "demo";
  } else {
    auto start = [] { return resolve::start_resolve(); };
    reply.launch =
        std::string(resolve::launch_word(co_await runtime::spawn_blocking(app.runtime(), start)));
  }

  // Logged last, so a start that fails at any earlier step leaves no "Started" entry.
  core::log_activity(
      state, "resolve",
      "Started the Resolve project for " + name + (reply.from_template ? " from a template" : ""),
      workspace, project);
  (void)state.events().emit("versions-changed", "null");
  co_return reply;
}

}  // namespace montaro::checkout
