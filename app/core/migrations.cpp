// The schema's history. A migration is never changed once released: later fixes are new migrations.

#include <array>

#include "app/core/database.hpp"

namespace montaro::core {
namespace {

// Stores a unix-seconds setting once there is something a later subsystem must treat as old.
#define MONTARO_STAMP_WHEN_USED(key)                        \
  "INSERT OR REPLACE INTO settings (key, value)"            \
  " SELECT '" key                                           \
  "', CAST(CAST(strftime('%s', 'now') AS INTEGER) AS TEXT)" \
  " WHERE EXISTS (SELECT 1 FROM pulls) OR EXISTS (SELECT 1 FROM shares);\n"

// The array's length is k_schema_version, so an entry beyond that count does not compile and a new
// script needs the constant raised too. Migration 7 keeps one row per workspace and doc_id: of
// pulls updated at 100 and 200, the one at 200 gets latest = 1, and a tie goes to the higher id.
// Migration 15 rebuilds shares because SQLite cannot drop a column's UNIQUE with ALTER TABLE; its
// index maps NULL to -1 or '' since unique indexes treat NULLs as distinct. Migration 16 inserts
// in pull id order, so a later pull's hash replaces an earlier one.
constexpr std::array<Migration, k_schema_version> k_migrations{{
    {1, R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE shares (
  id INTEGER PRIMARY KEY,
  folder TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE pulls (
  id INTEGER PRIMARY KEY,
  ticket TEXT NOT NULL,
  dest TEXT NOT NULL,
  paths TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  files INTEGER,
  bytes INTEGER,
  already_local INTEGER,
  payload_bytes INTEGER,
  secs REAL,
  route TEXT,
  verified_ok INTEGER,
  error TEXT
);
)sql"},
    {2, R"sql(
ALTER TABLE shares ADD COLUMN workspace_id INTEGER;
)sql"},
    {3, R"sql(
ALTER TABLE shares ADD COLUMN snapshot TEXT;
ALTER TABLE shares ADD COLUMN published_at INTEGER;
CREATE TABLE file_versions (
  share_id INTEGER NOT NULL,
  path TEXT NOT NULL,
  blake3 TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (share_id, path, blake3)
);
ALTER TABLE pulls ADD COLUMN workspace_id INTEGER;
ALTER TABLE pulls ADD COLUMN doc_id TEXT;
ALTER TABLE pulls ADD COLUMN expected TEXT;
)sql"},
    {4, R"sql(
ALTER TABLE pulls ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pulls ADD COLUMN next_try_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pulls ADD COLUMN note TEXT;
ALTER TABLE pulls ADD COLUMN label TEXT;
)sql"},
    {5, R"sql(
ALTER TABLE pulls ADD COLUMN detail TEXT;
CREATE TABLE activity (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  workspace_id INTEGER
);
)sql"},
    {6, R"sql(
ALTER TABLE shares ADD COLUMN project TEXT;
ALTER TABLE activity ADD COLUMN project TEXT;
ALTER TABLE pulls ADD COLUMN project TEXT;
)sql"},
    // The place of each workspace folder is where its most recently updated download went.
    {7, R"sql(
CREATE TABLE folder_places (
  workspace_id INTEGER NOT NULL,
  doc_id TEXT NOT NULL,
  dest TEXT NOT NULL,
  how TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, doc_id)
);
INSERT INTO folder_places (workspace_id, doc_id, dest, how, at)
  SELECT workspace_id, doc_id, dest, 'download', updated_at FROM (
    SELECT workspace_id, doc_id, dest, updated_at,
           ROW_NUMBER() OVER (PARTITION BY workspace_id, doc_id
                              ORDER BY updated_at DESC, id DESC) AS latest
    FROM pulls WHERE workspace_id IS NOT NULL AND doc_id IS NOT NULL)
  WHERE latest = 1;
ALTER TABLE pulls ADD COLUMN expected_sha256 TEXT;
)sql"},
    {8, R"sql(
ALTER TABLE shares ADD COLUMN former_paths TEXT;
)sql"},
    {9, R"sql(
CREATE TABLE links (link TEXT PRIMARY KEY, target TEXT NOT NULL, at INTEGER NOT NULL);
)sql"},
    {10, R"sql(
CREATE TABLE obs_flags (
  id INTEGER PRIMARY KEY,
  file TEXT,
  at_ms INTEGER NOT NULL,
  created INTEGER NOT NULL,
  note_id TEXT
);
)sql"},
    {11, R"sql(
CREATE TABLE rec_files (
  file TEXT PRIMARY KEY,
  wall_start INTEGER NOT NULL,
  wall_end INTEGER NOT NULL
);
CREATE TABLE stream_runs (
  id INTEGER PRIMARY KEY,
  wall_start INTEGER NOT NULL,
  wall_end INTEGER NOT NULL,
  open INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE twitch_clips (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  creator TEXT NOT NULL,
  url TEXT NOT NULL,
  duration_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  vod_offset INTEGER,
  note_id TEXT,
  note_ws INTEGER,
  note_exact INTEGER NOT NULL DEFAULT 0,
  note_file TEXT,
  note_at INTEGER,
  reason TEXT
);
)sql"},
    {12, R"sql(
ALTER TABLE obs_flags ADD COLUMN label TEXT;
ALTER TABLE obs_flags ADD COLUMN color TEXT;
)sql"},
    {13, R"sql(
ALTER TABLE obs_flags ADD COLUMN stream_start INTEGER;
ALTER TABLE rec_files ADD COLUMN vod INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stream_runs ADD COLUMN video TEXT;
)sql"},
    {14, R"sql(
CREATE TABLE e2e_keys (
  kind TEXT NOT NULL,
  id INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  secret BLOB NOT NULL,
  PRIMARY KEY (kind, id, epoch)
);
CREATE TABLE e2e_trust (
  ws INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (ws, user_id)
);
CREATE TABLE e2e_invites (
  ws INTEGER NOT NULL,
  secret TEXT NOT NULL PRIMARY KEY,
  expires_at INTEGER NOT NULL
);
CREATE TABLE e2e_recipients (
  ws INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (ws, epoch, user_id)
);
)sql"},
    // A folder may now be shared once per workspace and project.
    {15, R"sql(
CREATE TABLE shares_v15 (
  id INTEGER PRIMARY KEY,
  folder TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  workspace_id INTEGER,
  snapshot TEXT,
  published_at INTEGER,
  project TEXT,
  former_paths TEXT
);
INSERT INTO shares_v15 (id, folder, created_at, workspace_id, snapshot, published_at, project,
                        former_paths)
  SELECT id, folder, created_at, workspace_id, snapshot, published_at, project, former_paths
  FROM shares;
DROP TABLE shares;
ALTER TABLE shares_v15 RENAME TO shares;
CREATE UNIQUE INDEX shares_place ON shares (folder, IFNULL(workspace_id, -1), IFNULL(project, ''));
)sql"},
    // Hashes of finished downloads, so their files can be checked before anything removes them.
    // Rows whose hash list is not a JSON object, and members that are not text, carry no hash and
    // are passed over rather than failing the migration on every start.
    {16, R"sql(
CREATE TABLE project_folders (
  workspace_id INTEGER NOT NULL,
  project TEXT NOT NULL,
  path TEXT,
  decided INTEGER NOT NULL DEFAULT 0,
  share_added INTEGER NOT NULL DEFAULT 1,
  held INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (workspace_id, project)
);
CREATE TABLE received (
  workspace_id INTEGER NOT NULL,
  doc_id TEXT NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (workspace_id, doc_id, path)
);
INSERT OR REPLACE INTO received (workspace_id, doc_id, path, sha256)
  SELECT p.workspace_id, p.doc_id, member.key, member.value
  FROM pulls AS p,
       json_each(CASE WHEN json_valid(p.expected_sha256)
                      THEN CASE WHEN json_type(p.expected_sha256) = 'object'
                                THEN p.expected_sha256 END END) AS member
  WHERE p.status = 'done' AND p.workspace_id IS NOT NULL AND p.doc_id IS NOT NULL
    AND p.expected_sha256 IS NOT NULL AND member.type = 'text'
  ORDER BY p.id, member.id;
ALTER TABLE shares ADD COLUMN auto INTEGER NOT NULL DEFAULT 0;
)sql" MONTARO_STAMP_WHEN_USED("project_folders_from")},
    {17, R"sql(
ALTER TABLE e2e_trust ADD COLUMN public_key TEXT;
ALTER TABLE e2e_trust ADD COLUMN gone INTEGER NOT NULL DEFAULT 0;
ALTER TABLE e2e_trust ADD COLUMN invite TEXT;
)sql"},
    {18, R"sql(
INSERT OR REPLACE INTO settings (key, value)
  SELECT 'last_share_id', CAST(COALESCE((SELECT MAX(id) FROM shares), 0) + 1000 AS TEXT)
  WHERE EXISTS (SELECT 1 FROM activity) OR EXISTS (SELECT 1 FROM shares);
)sql"},
    {19, R"sql(
ALTER TABLE shares ADD COLUMN account TEXT;
UPDATE shares SET account = (SELECT value FROM settings WHERE key = 'user_email');
ALTER TABLE links ADD COLUMN temporary INTEGER NOT NULL DEFAULT 0;
)sql"},
    {20, MONTARO_STAMP_WHEN_USED("place_folders_from")},
    // The note id a placing sweep chose for a clip, kept until the note's placement is stored.
    {21, R"sql(
ALTER TABLE twitch_clips ADD COLUMN chosen_note_id TEXT;
)sql"},
    // The note id chosen for a flag, kept so that a retried store replaces the same note.
    {22, R"sql(
ALTER TABLE obs_flags ADD COLUMN chosen_note_id TEXT;
)sql"},
}};

#undef MONTARO_STAMP_WHEN_USED

}  // namespace

// The span views the constant array without copying it, so it stays valid for the whole program.
// Entries run upward from 1 to 22 and have to be applied in that order, because scripts read what
// earlier ones added: 16 uses expected_sha256 from 7 and doc_id from 3. Some also depend on the
// rows present when they run. In 18 a highest share id of 7 stores last_share_id as '1007', and
// activity without shares stores '1000'; with both tables empty nothing is written. In 19 existing
// shares take the user_email setting as their account, or NULL when it is absent.
std::span<const Migration> migrations() { return k_migrations; }

}  // namespace montaro::core
