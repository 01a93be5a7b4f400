/*
 * Makes an edited copy of a project folder without editing the source database. make_project_copy
 * checks the source and the target, copies the tree into a scratch folder beside the target, edits
 * the copied database there in one transaction, has the result checked against the source, and
 * only then renames the scratch folder onto the target. CopyBesideTarget owns what is created on
 * the way, so a failure before the rename takes it away again. One CopyReport goes through the
 * editing steps and gathers their counts and the folders that stayed as they were.
 */
#include "app/resolve/project_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <utility>

#include "app/resolve/copy_self_check.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/setup_blob.hpp"
#include "base/copy_contents.hpp"
#include "base/beneath.hpp"
#include "base/error_domain.hpp"
#include "base/remove_tree.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "sqlite/quoted_name.hpp"
#include "platform/platform.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_copied_db_name = "Project.db";
// Folders nested deeper in a project are refused: the walk holds two descriptors per level.
constexpr int k_copy_depth_limit = 64;

std::string copy_path_text(const fs::path& path) { return base::path_text(path.native()); }

base::Failure<base::Error> copy_errno_failure(std::string message, int err) {
  return base::fail(base::errno_error(std::move(message), err));
}

// Used both by the check before any work and by the final rename, so a target that appears in
// between gives the same message.
base::Failure<base::Error> copy_target_exists(const fs::path& target) {
  return base::fail(base::Error(copy_path_text(target) + " already exists; nothing was replaced",
                                base::errno_code(EEXIST)));
}

base::Failure<base::Error> neither_file_nor_folder(const fs::path& entry) {
  return base::fail(copy_path_text(entry) + " is neither a file nor a folder");
}

// A view only, so the blob must outlive it; the loops below keep their rows until the last update
// has run.
std::string_view copied_blob_view(const base::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> copied_text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The names in the folder open as `folder`, in the order the file system lists them.
base::Result<std::vector<std::string>> copy_folder_names(int folder, const fs::path& shown) {
  auto names = base::list_folder(folder);
  if (!names) return copy_errno_failure("can't list " + copy_path_text(shown), names.error());
  return std::move(names).value();
}

// A plain copy of the file's contents and permissions, never through a link.
base::Status copy_project_file(int from, int to, const std::string& name, const fs::path& shown) {
  const auto failed = [&](int err) {
    return copy_errno_failure("copying " + copy_path_text(shown), err);
  };
  // Not blocking, so a pipe put in the file's place is found out instead of waited on.
  base::UniqueFd in(
      ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // With O_NOFOLLOW a link fails with ELOOP. The walk saw a regular file under this name, but
  // another entry may have taken its place since.
  if (!in) return errno == ELOOP ? neither_file_nor_folder(shown) : failed(errno);
  struct stat status {};
  // Asked of the open descriptor, not of the name, so the type and permissions belong to the very
  // file whose contents are read.
  if (::fstat(in.get(), &status) != 0) return failed(errno);
  if (!S_ISREG(status.st_mode)) return neither_file_nor_folder(shown);
  // O_EXCL makes an existing entry an error instead of overwriting it, and 0600 keeps the contents
  // to the owner until the source's permissions are set.
  base::UniqueFd out(
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return failed(errno);
  if (const int err = base::copy_contents(in.get(), out.get()); err != 0) return failed(err);
  // fchmod isn't subject to the umask, so read, write and execute bits come over exactly; the mask
  // drops set-user-ID, set-group-ID and sticky bits, turning 04755 into 0755.
  if (::fchmod(out.get(), status.st_mode & 0777) != 0) return failed(errno);
  // Closed by hand because some file systems report a failed write only here; release() first, so
  // the destructor doesn't close the descriptor again.
  if (::close(out.release()) != 0) return failed(errno);
  return {};
}

// The folder the copy is made in, passed over should it lie inside the source.
struct CopyWalkSkip {
  // Device and inode together identify a folder whatever path leads to it, where comparing paths
  // could be misled by links.
  dev_t device = 0;
  ino_t inode = 0;
};

// The folder open as `from` into the one open as `to`, depth first, links refused.
base::Status copy_project_folder(int from, int to, const fs::path& from_shown,
                                 const fs::path& to_shown, CopyWalkSkip skip, int depth) {
  // The names are collected before anything is copied, and every entry is then reached through the
  // two open folders. The paths passed along serve only the messages.
  MONTARO_TRY(const auto names, copy_folder_names(from, from_shown));
  for (const std::string& name : names) {
    const fs::path entry = from_shown / name;
    struct stat status {};
    // Examines a link itself, not what it points to, so a link is neither a file nor a folder
    // below and ends the copy with an error.
    if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return copy_errno_failure("can't examine " + copy_path_text(entry), errno);
    }
    if (S_ISREG(status.st_mode)) {
      MONTARO_TRY_VOID(copy_project_file(from, to, name, entry));
      continue;
    }
    if (!S_ISDIR(status.st_mode)) return neither_file_nor_folder(entry);
    // With a target inside the source, the scratch folder can turn up in the listing; going into
    // it would copy the copy into itself.
    if (status.st_dev == skip.device && status.st_ino == skip.inode) continue;
    // The source itself is depth 0, so folders nested 64 deep are copied, and one more level is
    // refused. Files at the deepest level still come over.
    if (depth >= k_copy_depth_limit) {
      return base::fail(copy_path_text(entry) + " lies too deep in the project folder");
    }
    auto inner_from = base::open_folder_beneath(from, name);
    if (!inner_from) {
      // A refusal means that the name no longer leads to a plain folder, so it gets the same
      // message as a link found by the check above.
      if (inner_from.error().refused()) return neither_file_nor_folder(entry);
      return copy_errno_failure("can't list " + copy_path_text(entry), inner_from.error().err);
    }
    const fs::path made = to_shown / name;
    // Folders get the default permissions less the umask; unlike for files, the source's aren't
    // carried over.
    if (::mkdirat(to, name.c_str(), 0777) != 0) {
      return copy_errno_failure("can't create " + copy_path_text(made), errno);
    }
    auto inner_to = base::open_folder_beneath(to, name);
    if (!inner_to) {
      return copy_errno_failure("can't create " + copy_path_text(made), inner_to.error().err);
    }
    // Both descriptors stay open until the inner call returns, which is why the depth has a limit.
    MONTARO_TRY_VOID(
        copy_project_folder(inner_from->get(), inner_to->get(), entry, made, skip, depth + 1));
  }
  return {};
}

// What this call makes beside the target: the folders missing above it, then a folder of its own
// for the copy, renamed onto the target once the copy is finished and checked. Until then the
// destructor removes all of it again, and nothing else.
class CopyBesideTarget {
 public:
  CopyBesideTarget() = default;
  CopyBesideTarget(const CopyBesideTarget&) = delete;
  CopyBesideTarget& operator=(const CopyBesideTarget&) = delete;
  ~CopyBesideTarget() {
    // Once the copy stands at the target, the folders made above it are part of the result and
    // must stay.
    if (placed_) return;
    // The scratch folder goes first, since the folders above it can't be removed while it is in
    // them.
    if (parent_fd_ && !scratch_name_.empty()) base::remove_tree_beneath(parent_fd_.get(), scratch_name_);
    // Innermost first. rmdir removes only empty folders, so if something else has been put into
    // one, the loop stops there and leaves it and those above it.
    for (auto it = made_parents_.rbegin(); it != made_parents_.rend(); ++it) {
      if (::rmdir(it->c_str()) != 0) break;
    }
  }

  // Has to succeed before scratch(), scratch_fd() or place() are of use. When it fails halfway,
  // the destructor removes what was made up to then.
  base::Status begin(const fs::path& target) {
    // Trailing slashes would leave an empty file name: "/a/copy/" becomes "/a/copy", whose name is
    // "copy". A lone "/" is kept and refused below for having no name.
    std::string text = target.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    target_ = text;
    target_name_ = target_.filename().native();
    if (target_name_.empty()) {
      return copy_errno_failure("can't examine " + copy_path_text(target_), ENOENT);
    }
    // A bare name such as "copy" has no parent path, so it is placed in the current folder.
    parent_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    MONTARO_TRY_VOID(make_parents());
    auto parent_fd = base::open_folder(parent_);
    if (!parent_fd)
      return copy_errno_failure("can't list " + copy_path_text(parent_), parent_fd.error());
    parent_fd_ = std::move(*parent_fd);
    // A name of its own length, so that a long target name never makes it too long.
    const std::string name = ".montaro-copy-" + platform::random_hex(8);
    // Fails when the name is taken, so a folder that was already there is never used as the
    // scratch folder.
    if (::mkdirat(parent_fd_.get(), name.c_str(), 0777) != 0) {
      return copy_errno_failure("can't create " + copy_path_text(parent_ / name), errno);
    }
    // Recorded only now that the folder is really ours: the destructor deletes the tree under this
    // name.
    scratch_name_ = name;
    auto scratch_fd = base::open_folder_beneath(parent_fd_.get(), scratch_name_);
    if (!scratch_fd) {
      return copy_errno_failure("can't create " + copy_path_text(scratch()),
                                scratch_fd.error().err);
    }
    scratch_fd_ = std::move(*scratch_fd);
    struct stat status {};
    if (::fstat(scratch_fd_.get(), &status) != 0) {
      return copy_errno_failure("can't examine " + copy_path_text(scratch()), errno);
    }
    scratch_identity_ = {status.st_dev, status.st_ino};
    return {};
  }

  fs::path scratch() const { return parent_ / scratch_name_; }
  int scratch_fd() const { return scratch_fd_.get(); }
  CopyWalkSkip scratch_identity() const { return scratch_identity_; }

  // Moves the copy onto the target, never replacing what may have come to stand there.
  base::Status place() {
    // RENAME_NOREPLACE makes the check and the move one step, so nothing can appear at the target
    // in between. Both names are in the same open folder, so the finished copy shows up whole,
    // without a second round of copying.
    if (::renameat2(parent_fd_.get(), scratch_name_.c_str(), parent_fd_.get(), target_name_.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return copy_target_exists(target_);
      return copy_errno_failure("can't move the copy to " + copy_path_text(target_), errno);
    }
    placed_ = true;
    return {};
  }

 private:
  // The folders above the target that don't exist yet, outermost first; links in the ones that
  // exist are followed, the target's place being the caller's choice.
  base::Status make_parents() {
    // Walks up from the target's parent to the first path that exists, then creates downwards.
    // With only /a present, the target /a/b/c/copy collects /a/b/c and /a/b, and makes /a/b first.
    std::vector<fs::path> missing;
    for (fs::path at = parent_; !at.empty(); at = at.parent_path()) {
      struct stat status {};
      if (::lstat(at.c_str(), &status) == 0) break;
      if (errno != ENOENT) return copy_errno_failure("can't examine " + copy_path_text(at), errno);
      missing.push_back(at);
      // The root is its own parent, so without this the walk would not end there.
      if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // A folder that someone else makes in the meantime is an error too, so made_parents_ holds
      // only folders created here.
      if (::mkdir(it->c_str(), 0777) != 0) {
        return copy_errno_failure("can't create " + copy_path_text(*it), errno);
      }
      // Noted one at a time, so that when a later mkdir fails the destructor still removes the
      // earlier ones.
      made_parents_.push_back(*it);
    }
    return {};
  }

  fs::path target_;
  std::string target_name_;
  fs::path parent_;
  std::vector<fs::path> made_parents_;  // outermost first
  base::UniqueFd parent_fd_;
  std::string scratch_name_;
  base::UniqueFd scratch_fd_;
  CopyWalkSkip scratch_identity_;
  bool placed_ = false;
};

// One UPDATE of a column by rowid, prepared when the first row changes and run once per row.
class CopyRowUpdate {
 public:
  // The statement must take the new value as ?1 and the rowid as ?2, and the connection must
  // outlive this object.
  CopyRowUpdate(sqlite::Db& db, std::string sql) : db_(db), sql_(std::move(sql)) {}

  base::Status blob(std::string_view bytes, std::int64_t rowid) {
    MONTARO_TRY(sqlite::Statement * statement, prepared());
    MONTARO_TRY_VOID(statement->bind_blob(1, copied_text_bytes(bytes)));
    return finish(*statement, rowid);
  }
  base::Status text(std::string_view value, std::int64_t rowid) {
    MONTARO_TRY(sqlite::Statement * statement, prepared());
    MONTARO_TRY_VOID(statement->bind(1, value));
    return finish(*statement, rowid);
  }

 private:
  // The pointer leads into statement_, so it holds only as long as this object stays where it is.
  // A table without changes never has its statement prepared.
  base::Result<sqlite::Statement*> prepared() {
    if (!statement_) {
      MONTARO_TRY(statement_, db_.prepare(sql_));
    }
    return &*statement_;
  }
  static base::Status finish(sqlite::Statement& statement, std::int64_t rowid) {
    MONTARO_TRY_VOID(statement.bind(2, rowid));
    auto ran = statement.run();
    // Reset even when the run failed, so the statement can be bound again for the next row; the
    // outcome is kept beforehand and returned.
    statement.reset();
    return ran;
  }

  sqlite::Db& db_;
  std::string sql_;
  std::optional<sqlite::Statement> statement_;
};

// Takes each clip through parsing, remapping and rewriting. One record that can't be read fails
// the whole copy instead of being left out.
base::Status remap_copy_clips(sqlite::Db& db, ProjectTable table, const RemapTable& remap,
                              CopyReport& report) {
  const std::string quoted = "\"" + std::string(table_name(table)) + "\"";
  // Read whole first, so no statement reads the table while it changes.
  MONTARO_TRY(const auto rows,
              sqlite::query_rows<RowidBlob>(
                  db, "SELECT rowid, Clip FROM " + quoted + " WHERE Clip IS NOT NULL"));
  CopyRowUpdate update(db, "UPDATE " + quoted + " SET Clip = ?1 WHERE rowid = ?2");
  for (const RowidBlob& row : rows) {
    MONTARO_TRY(const MediaRecordPayload record,
                parse_media_record_header(copied_blob_view(row.blob)));
    MONTARO_TRY(const auto payload, remap_media_record(record.payload, remap, report.kept));
    // Nothing moved, so the blob keeps its exact bytes; rewriting it could compress the same
    // payload into different ones.
    if (!payload) continue;
    // The row's own flag is passed on, so a plain record stays plain and a compressed one
    // compressed.
    MONTARO_TRY(const std::string rewritten, rewrite_media_record(record.flag, *payload));
    MONTARO_TRY_VOID(update.blob(rewritten, row.rowid));
    ++report.clips_rewritten;
  }
  return {};
}

base::Status remap_copy_paths(sqlite::Db& db, const RemapTable& remap, CopyReport& report) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    // The block ends the SELECT before the first UPDATE, so the table isn't read while it changes.
    MONTARO_TRY(auto select, db.prepare("SELECT rowid, MediaFilePath FROM Sm2TiItem "
                                        "WHERE MediaFilePath IS NOT NULL AND MediaFilePath <> ''"));
    while (true) {
      MONTARO_TRY(const bool row, select.step());
      if (!row) break;
      MONTARO_TRY(const std::int64_t rowid, select.column_int(0));
      MONTARO_TRY(std::string path, column_utf8(select, 1));
      rows.emplace_back(rowid, std::move(path));
    }
  }
  CopyRowUpdate update(db, "UPDATE Sm2TiItem SET MediaFilePath = ?1 WHERE rowid = ?2");
  for (auto& [rowid, path] : rows) {
    const auto moved = remapped_folder(remap, path);
    if (!moved) {
      // The set is shared with the clips' folders, so a path met many times is reported once.
      // Moving it out is fine, as this row isn't used again.
      report.kept.insert(std::move(path));
      continue;
    }
    MONTARO_TRY_VOID(update.text(*moved, rowid));
    ++report.paths_rewritten;
  }
  return {};
}

base::Result<std::size_t> rewrite_copy_working_folders(
    sqlite::Db& db, const std::map<std::uint64_t, std::string>& folders) {
  MONTARO_TRY(const auto rows,
              sqlite::query_rows<RowidBlob>(db, "SELECT rowid, FieldsBlob FROM SM_Config"));
  // With no row there is nothing to rewrite, and with several it would be unclear which one
  // counts, so either is refused.
  if (rows.size() != 1) {
    return base::fail("the project settings have an unknown layout (" +
                      std::to_string(rows.size()) + " settings rows)");
  }
  MONTARO_TRY(const std::string payload, decode_setup_blob(copied_blob_view(rows[0].blob)));
  MONTARO_TRY(const WorkingFoldersRewrite rewrite, rewrite_working_folders(payload, folders));
  // No folder changed, so the settings aren't encoded again and the row keeps its bytes.
  if (rewrite.folders_rewritten == 0) return std::size_t{0};
  MONTARO_TRY(const std::string settings, encode_setup_blob(rewrite.payload));
  CopyRowUpdate update(db, "UPDATE SM_Config SET FieldsBlob = ?1 WHERE rowid = ?2");
  MONTARO_TRY_VOID(update.blob(settings, rows[0].rowid));
  return rewrite.folders_rewritten;
}

base::Status drop_triggers_and_views(sqlite::Db& db) {
  MONTARO_TRY(const auto schema, read_schema(db));
  for (const SchemaEntry& entry : schema) {
    if (!is_trigger_or_view(entry)) continue;
    const std::string_view kind = entry.type == "view" ? "VIEW" : "TRIGGER";
    // IF EXISTS is needed because SQLite drops a view's triggers along with the view, so a trigger
    // listed later may already be gone. The names come from the project, hence the quoting.
    MONTARO_TRY_VOID(db.exec("DROP " + std::string(kind) + " IF EXISTS " +
                             sqlite::quoted_name(entry.name)));
  }
  return {};
}

// Every edit in one transaction; after a failure it is rolled back and the connection closed.
base::Result<CopyReport> edit_copied_db(const fs::path& file, const CopyEdits& edits,
                                        const CopyHooks& hooks) {
  // The copy's connection is distrusted like a reader's, triggers off among the rest. A trigger
  // came with a file from another PC: running it on our writes would run that PC's code, and its
  // change would be one nobody asked for. The self-check still refuses any row changed besides.
  MONTARO_TRY(auto db, sqlite::Db::open(file, {.create = true,
                                               .read_only = false,
                                               .busy_timeout_ms = 5000,
                                               .hostile_length_limit = k_project_value_limit}));
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(db));
  // Runs inside the transaction and ahead of the edits, so whatever it changes through this
  // connection is committed or rolled back with them.
  if (hooks.begun) {
    MONTARO_TRY_VOID(hooks.begun(db));
  }
  if (edits.drop_triggers_and_views) {
    MONTARO_TRY_VOID(drop_triggers_and_views(db));
  }
  CopyReport report;
  for (ProjectTable table : {ProjectTable::bt_video_info, ProjectTable::bt_audio_info}) {
    MONTARO_TRY_VOID(remap_copy_clips(db, table, edits.remap, report));
  }
  MONTARO_TRY_VOID(remap_copy_paths(db, edits.remap, report));
  if (edits.new_name) {
    MONTARO_TRY_VOID(set_project_name(db, *edits.new_name));
  }
  // Only an absent value skips the step; an empty map still goes through it, including its check
  // for a single settings row.
  if (edits.working_folders) {
    MONTARO_TRY(report.folders_rewritten, rewrite_copy_working_folders(db, *edits.working_folders));
  }
  if (edits.markers) {
    MONTARO_TRY(report.markers_written, write_clip_markers(db, *edits.markers));
  }
  // The report is returned only after the commit has succeeded, so its counts never describe edits
  // that were rolled back.
  MONTARO_TRY_VOID(transaction.commit());
  return report;
}

}  // namespace

// There is no WHERE, so each row of SM_Project takes the name.
base::Status set_project_name(sqlite::Db& db, std::string_view name) {
  return db.run("UPDATE SM_Project SET ProjectName = ?1", name);
}

// The checks that create nothing come first, so a wrong source or an occupied target is refused
// without a trace on disk.
base::Result<CopyReport> make_project_copy(const fs::path& source, const fs::path& target,
                                           const CopyEdits& edits, const CopyHooks& hooks) {
  const fs::path source_db = source / k_copied_db_name;
  struct stat status {};
  // lstat doesn't follow links, so a Project.db that is a link is refused here, as the walk would
  // refuse it later.
  if (::lstat(source_db.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return base::fail(copy_path_text(source) + " has no " + std::string(k_copied_db_name) +
                      ": not a Resolve project folder");
  }
  // A dangling link counts as existing too. This only spares useless work; place() makes the
  // binding check.
  if (::lstat(target.c_str(), &status) == 0) return copy_target_exists(target);
  if (errno != ENOENT) return copy_errno_failure("can't examine " + copy_path_text(target), errno);
  {
    // Layout problems show before anything is copied, and the block closes this connection before
    // the walk starts.
    MONTARO_TRY(auto db, open_project_db_read_only(source_db));
    MONTARO_TRY_VOID(check_project_layout(db));
  }

  // Declared ahead of the steps that can fail, so each early return below cleans up through its
  // destructor.
  CopyBesideTarget copy;
  MONTARO_TRY_VOID(copy.begin(target));
  {
    // The source folder itself may be a link; nothing below it is followed.
    auto from = base::open_folder(source);
    if (!from) return copy_errno_failure("can't list " + copy_path_text(source), from.error());
    MONTARO_TRY_VOID(copy_project_folder(from->get(), copy.scratch_fd(), source, copy.scratch(),
                                         copy.scratch_identity(), 0));
  }
  const fs::path copied_db = copy.scratch() / k_copied_db_name;
  // The connection is closed again when this returns, so the check that follows opens a committed
  // database.
  MONTARO_TRY(CopyReport report, edit_copied_db(copied_db, edits, hooks));
  // Given the kinds of edits asked for, since those differences from the source are intended. It
  // has to come before place(), while a bad copy can still be removed.
  MONTARO_TRY_VOID(self_check_copy(source_db, copied_db,
                                   {.name = edits.new_name.has_value(),
                                    .working_folders = edits.working_folders.has_value(),
                                    .markers = edits.markers.has_value(),
                                    .triggers_and_views_dropped = edits.drop_triggers_and_views}));
  MONTARO_TRY_VOID(copy.place());
  return report;
}

}  // namespace montaro::resolve
