// The command client: one method per command, each sending one argument object whose keys
// follow the order below. Replies and errors pass through unchanged.

import { invoke } from './shell';

type Default = { value: unknown };
export type ArgDecl = string | { key: string; default: Default };
export interface MethodDecl {
  command: string;
  args: readonly ArgDecl[];
}

const opt = (key: string, value: unknown): ArgDecl => ({ key, default: { value } });
const c = (command: string, ...args: ArgDecl[]): MethodDecl => ({ command, args });

export const apiTable = {
  // application, account, workspaces
  appInfo: c('app_info'),
  setAutostart: c('set_autostart', 'enabled'),
  pickFolder: c('pick_folder'),
  transcriptCancelDownload: c('transcript_cancel_download'),
  transcriptRemoveModel: c('transcript_remove_model'),
  moveToWorkspace: c('move_to_workspace', 'from', 'item', 'to', opt('series', null)),
  account: c('account_status'),
  setServerUrl: c('set_server_url', 'url'),
  signInStart: c('sign_in_start', 'email'),
  signInVerify: c('sign_in_verify', 'email', 'code', opt('totp', null)),
  e2eRecoverySaved: c('e2e_recovery_saved'),
  signOut: c('sign_out'),
  workspaces: c('list_workspaces'),
  createWorkspace: c('create_workspace', 'name'),
  joinWorkspace: c('join_workspace', 'code'),
  members: c('list_members', 'workspace'),
  workspaceShares: c('list_workspace_shares', 'workspace'),
  connectionStatus: c('connection_status'),
  supportReport: c('support_report'),
  // end-to-end encryption
  e2eStatus: c('e2e_status'),
  e2eSaveRecovery: c('e2e_save_recovery'),
  e2eAllowDevice: c('e2e_allow_device', 'device'),
  e2eDenyDevice: c('e2e_deny_device', 'device'),
  e2eAllowMember: c('e2e_allow_member', 'workspace', 'user', 'publicKey'),
  e2eUnlock: c('e2e_unlock', 'recovery'),
  e2eNewRecovery: c('e2e_new_recovery'),
  e2eStartOver: c('e2e_start_over'),
  // shared folders
  listShares: c('list_shares'),
  addShare: c('add_share', 'folder', 'workspace', opt('project', null)),
  moveShare: c('move_share', 'id', 'project'),
  locateShare: c('locate_share', 'id', 'path'),
  moveSharedFolder: c('move_shared_folder', 'id', 'parent'),
  recheckShare: c('recheck_share', 'id'),
  shareHistory: c('share_history', 'id'),
  removeShare: c('remove_share', 'id'),
  listSends: c('list_sends'),
  transferCounts: c('transfer_counts'),
  // downloads and places
  downloadsFolder: c('downloads_folder'),
  listDrives: c('list_drives'),
  setDownloadsFolder: c('set_downloads_folder', 'path'),
  downloadTarget: c('download_target', 'workspace', 'docId'),
  workspacePlaces: c('workspace_places', 'workspace'),
  openFolder: c('open_folder', 'path'),
  locateFolder: c('locate_folder', 'workspace', 'docId', 'path'),
  listPulls: c('list_pulls'),
  startPull: c('start_pull', 'ticket', 'dest', 'paths', 'workspace', 'docId'),
  pausePull: c('pause_pull', 'id'),
  resumePull: c('resume_pull', 'id'),
  forgetPull: c('forget_pull', 'id'),
  // workspace structure and activity
  tree: c('workspace_tree', 'workspace'),
  createSeries: c('create_series', 'workspace', 'name'),
  createProject: c('create_project', 'workspace', 'name', opt('series', null)),
  changeItem: c('change_item', 'workspace', 'item', 'change'),
  renameWorkspace: c('rename_workspace', 'workspace', 'name'),
  deletePreview: c('delete_preview', 'workspace', 'item', 'withProjects'),
  deleteItem: c('delete_item', 'workspace', 'item', 'withProjects'),
  deleteWorkspace: c('delete_workspace', 'workspace'),
  workspaceLocalFolders: c('workspace_local_folders', 'workspace'),
  removeMember: c('remove_member', 'workspace', 'userId'),
  uiOrder: c('ui_order'),
  setUiOrder: c('set_ui_order', 'key', 'ids'),
  activityFeed: c('activity_feed', opt('scope', { kind: 'all' })),
  // roles and permissions
  permissions: c('permissions', 'workspace'),
  myPermissions: c('my_permissions', 'workspace', 'label'),
  saveRole: c('save_role', 'workspace', 'id', 'name', 'perms'),
  deleteRole: c('delete_role', 'workspace', 'id'),
  setMemberRole: c('set_member_role', 'workspace', 'userId', 'roleId'),
  setOverride: c('set_override', 'workspace', 'scope', 'roleId', 'userId', 'allow', 'deny'),
  workspaceAccess: c('workspace_access', 'workspace'),
  setAccess: c('set_access', 'workspace', 'userId', 'scope', 'allowed', 'label'),
  // account and people
  signInSetup: c('sign_in_setup', 'email', 'code'),
  totpStatus: c('totp_status'),
  totpStart: c('totp_start', opt('code', null)),
  totpConfirm: c('totp_confirm', 'code'),
  accountDeletePreview: c('account_delete_preview'),
  deleteSendCode: c('delete_send_code'),
  deleteAccount: c('delete_account', 'code', 'totp'),
  inviteByEmail: c('invite_by_email', 'workspace', 'email', opt('scopes', ['ws']), opt('roleId', null)),
  myInvites: c('my_invites'),
  acceptEmailInvite: c('accept_email_invite', 'id'),
  declineEmailInvite: c('decline_email_invite', 'id'),
  sentInvites: c('sent_invites', 'workspace'),
  cancelInvite: c('cancel_invite', 'workspace', 'id'),
  setProfile: c('set_profile', 'name', opt('picture', null), opt('clear', false)),
  // Resolve files and installation
  resolveCheck: c('resolve_check', 'workspace', 'doc', 'path'),
  openInResolve: c('open_in_resolve', 'workspace', 'doc', 'path', opt('lookOnly', false)),
  revealResolveLibrary: c('reveal_resolve_library'),
  // project check-out and versions
  projectVersions: c('project_versions', 'workspace', 'project'),
  takeProject: c('take_project', 'workspace', 'project', 'takeOver', 'version'),
  giveBackProject: c('give_back_project', 'workspace', 'project'),
  pickProjectFile: c('pick_project_file'),
  sendVersion: c('send_version', 'workspace', 'project', 'file', 'handBack'),
  openProject: c('open_project', 'workspace', 'project', opt('readOnly', false)),
  checkInProject: c('check_in_project', 'workspace', 'project'),
  discardProjectChanges: c('discard_project_changes', 'workspace', 'project'),
  startProject: c('start_project', 'workspace', 'project', opt('doc', null), opt('path', null)),
  // project folders
  projectFolder: c('project_folder', 'workspace', opt('project', null)),
  openProjectFolder: c('open_project_folder', 'workspace', opt('project', null)),
  keepProjectFolder: c('keep_project_folder', 'workspace', opt('project', null)),
  checkProjectFolder: c('check_project_folder', 'workspace', 'project', 'path'),
  setProjectFolder: c('set_project_folder', 'workspace', 'project', 'path'),
  shareAddedFiles: c('share_added_files', 'workspace', 'project', 'on'),
  // storage and offload
  storage: c('storage'),
  whoHas: c('who_has', 'workspace', 'project'),
  fileHolders: c('file_holders', 'workspace', 'project'),
  offloadCheck: c('offload_check', 'workspace', 'project', opt('files', null)),
  offloadNow: c('offload_now', 'nonce'),
  leftovers: c('leftovers'),
  removeLeftover: c('remove_leftover', 'workspace', 'docId'),
  // media and previews
  openAsset: c('open_asset', 'workspace', 'doc', 'path'),
  previewUrl: c('preview_url', 'workspace', 'doc', 'path'),
  reviewPrepare: c('review_prepare', 'path', opt('sha256', null), opt('again', false), opt('copy', false)),
  reviewMediaUrl: c('review_media_url', 'file'),
  reviewCacheInfo: c('review_cache_info'),
  reviewClearCache: c('review_clear_cache'),
  ffmpegSettings: c('ffmpeg_settings'),
  // asset library and file manager
  setExplorer: c('set_explorer', 'on'),
  listAssets: c('list_assets', 'workspace', opt('project', null)),
  dragAssets: c('drag_assets', 'workspace', 'items'),
  revealAsset: c('reveal_asset', 'workspace', 'doc', 'path'),
  setTags: c('set_tags', 'workspace', 'project', 'assets', 'tag', 'on'),
  installArtifact: c('install_artifact', 'workspace', 'doc', 'path'),
  // review and notes
  reviewOpen: c('review_open', 'workspace', 'doc', 'path'),
  reviewSession: c('review_session'),
  reviewPeaks: c('review_peaks', 'file'),
  playerAvailable: c('player_available'),
  playerOpen: c('player_open', 'file', 'rect', 'volumes', 'startMs'),
  playerRect: c('player_rect', 'rect'),
  playerDo: c('player_do', 'what', opt('value', null), opt('track', null), opt('volumes', null)),
  playerClose: c('player_close'),
  reviewTranscript: c('review_transcript', 'file', 'track', opt('again', null)),
  reviewNotes: c('review_notes'),
  reviewOthers: c('review_others'),
  reviewSaveNotes: c('review_save_notes', 'doc', 'path', 'notes', 'added'),
  reviewNoteCount: c('review_note_count', 'workspace', 'doc', 'path'),
  listNotes: c('list_notes', 'workspace', opt('project', null), opt('all', false)),
  saveNote: c('save_note', 'workspace', 'note', opt('id', null)),
  deleteNote: c('delete_note', 'workspace', 'id'),
  listTasks: c('list_tasks', 'workspace', opt('project', null), opt('all', false)),
  saveTask: c('save_task', 'workspace', 'task', opt('id', null)),
  deleteTask: c('delete_task', 'workspace', 'id'),
  exportMarkers: c('export_markers', 'workspace', 'project', 'docId', 'path', 'rate', 'destDir',
    opt('includeDone', false), opt('review', null)),
  // transcripts
  transcriptSettings: c('transcript_settings'),
  transcriptDownloadModel: c('transcript_download_model'),
  transcriptSaveSrt: c('transcript_save_srt', 'name', 'text'),
  transcriptCacheInfo: c('transcript_cache_info'),
  transcriptClearCache: c('transcript_clear_cache'),
  // OBS link and dock
  obsStatus: c('obs_status'),
  setObs: c('set_obs', 'enabled', 'port', 'password'),
  flagNow: c('flag_now'),
  obsStreams: c('obs_streams'),
  setStreamVideo: c('set_stream_video', 'start', opt('file', null)),
  setObsKeys: c('set_obs_keys', 'keys'),
  obsKeyName: c('obs_key_name', 'key'),
  obsPauseKeys: c('obs_pause_keys', 'on'),
  obsAction: c('obs_action', 'n'),
  setDock: c('set_dock', 'port', 'newLink'),
  openDock: c('open_dock'),
  // Twitch clips
  twitchStatus: c('twitch_status'),
  twitchConnect: c('twitch_connect'),
  twitchCancel: c('twitch_cancel'),
  twitchDisconnect: c('twitch_disconnect'),
  twitchCheckNow: c('twitch_check_now'),
  openTwitchPage: c('open_twitch_page', 'url'),
  // preferences, appearance and updates
  prefsStatus: c('prefs_status'),
  exportPrefs: c('export_prefs'),
  importPrefs: c('import_prefs'),
  restorePrefs: c('restore_prefs', 'backup'),
  updateStatus: c('update_status'),
  checkUpdatesSoon: c('check_updates_soon'),
  installUpdate: c('install_update'),
} as const satisfies Record<string, MethodDecl>;

// The two commands the page calls without a method.
export const directCommands = ['people', 'get_appearance'] as const;

export type MethodName = keyof typeof apiTable;
// Replies are the core's JSON, shaped by each command; views read what they need.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Api = Record<MethodName, (...params: any[]) => Promise<any>>;

export const argKey = (arg: ArgDecl) => (typeof arg === 'string' ? arg : arg.key);

// A fresh copy each time, so a caller that changes a default list changes only its own call.
function defaultValue(arg: ArgDecl): unknown {
  if (typeof arg === 'string') return undefined;
  const value = arg.default.value;
  return value !== null && typeof value === 'object' ? structuredClone(value) : value;
}

export function buildArgs(decl: MethodDecl, params: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  decl.args.forEach((arg, i) => {
    args[argKey(arg)] = params[i] === undefined ? defaultValue(arg) : params[i];
  });
  return args;
}

export const api: Api = Object.fromEntries(
  Object.entries(apiTable).map(([method, decl]) => [
    method,
    (...params: unknown[]) => invoke(decl.command, buildArgs(decl, params)),
  ]),
) as Api;
