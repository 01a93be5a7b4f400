CREATE TABLE activity (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  workspace_id INTEGER
, project TEXT);
CREATE TABLE e2e_invites (
  ws INTEGER NOT NULL,
  secret TEXT NOT NULL PRIMARY KEY,
  expires_at INTEGER NOT NULL
);
CREATE TABLE e2e_keys (
  kind TEXT NOT NULL,
  id INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  secret BLOB NOT NULL,
  PRIMARY KEY (kind, id, epoch)
);
CREATE TABLE e2e_recipients (
  ws INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (ws, epoch, user_id)
);
CREATE TABLE e2e_trust (
  ws INTEGER NOT NULL,
  user_id INTEGER NOT NULL, public_key TEXT, gone INTEGER NOT NULL DEFAULT 0, invite TEXT,
  PRIMARY KEY (ws, user_id)
);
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
CREATE TABLE folder_places (
  workspace_id INTEGER NOT NULL,
  doc_id TEXT NOT NULL,
  dest TEXT NOT NULL,
  how TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, doc_id)
);
CREATE TABLE links (link TEXT PRIMARY KEY, target TEXT NOT NULL, at INTEGER NOT NULL, temporary INTEGER NOT NULL DEFAULT 0);
CREATE TABLE obs_flags (
  id INTEGER PRIMARY KEY,
  file TEXT,
  at_ms INTEGER NOT NULL,
  created INTEGER NOT NULL,
  note_id TEXT
, label TEXT, color TEXT, stream_start INTEGER, chosen_note_id TEXT);
CREATE TABLE project_folders (
  workspace_id INTEGER NOT NULL,
  project TEXT NOT NULL,
  path TEXT,
  decided INTEGER NOT NULL DEFAULT 0,
  share_added INTEGER NOT NULL DEFAULT 1,
  held INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (workspace_id, project)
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
, workspace_id INTEGER, doc_id TEXT, expected TEXT, attempts INTEGER NOT NULL DEFAULT 0, next_try_at INTEGER NOT NULL DEFAULT 0, note TEXT, label TEXT, detail TEXT, project TEXT, expected_sha256 TEXT);
CREATE TABLE rec_files (
  file TEXT PRIMARY KEY,
  wall_start INTEGER NOT NULL,
  wall_end INTEGER NOT NULL
, vod INTEGER NOT NULL DEFAULT 0);
CREATE TABLE received (
  workspace_id INTEGER NOT NULL,
  doc_id TEXT NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (workspace_id, doc_id, path)
);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE "shares" (
  id INTEGER PRIMARY KEY,
  folder TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  workspace_id INTEGER,
  snapshot TEXT,
  published_at INTEGER,
  project TEXT,
  former_paths TEXT
, auto INTEGER NOT NULL DEFAULT 0, account TEXT);
CREATE UNIQUE INDEX shares_place ON shares (folder, IFNULL(workspace_id, -1), IFNULL(project, ''));
CREATE TABLE stream_runs (
  id INTEGER PRIMARY KEY,
  wall_start INTEGER NOT NULL,
  wall_end INTEGER NOT NULL,
  open INTEGER NOT NULL DEFAULT 1
, video TEXT);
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
, chosen_note_id TEXT);
