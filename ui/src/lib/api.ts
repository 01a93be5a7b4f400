// The command client: one method per command, each sending one argument object whose keys
// follow the order below. Replies and errors pass through unchanged.
//
// Each entry declares the method's parameters and its reply once, beside the argument keys: a
// required parameter takes a plain key, an optional one a key with its default, so the keys and
// the parameters cannot drift apart. Replies are the core's JSON as its handlers write it (types/),
// null for commands that answer nothing, an ArrayBuffer for the one that answers raw bytes.

import type { AccountStatus, AppInfo, ConnectionStatus, Member, User, Workspace, WorkspaceShare } from './types/app';
import type { Permissions, PermissionBits, PermRole, WorkspaceAccess } from './types/access';
import type { AssetList, InstalledArtifact, TagLists, TagTarget } from './types/assets';
import type {
  DeviceId, FileRef, FolderMatch, ItemKey, MoveSummary, Place, PullId, Removed, RoleId, Scope, ScopeKey, ShareId,
  UserId, WorkspaceId,
} from './types/common';
import type { FolderCheck, ProjectFolderView } from './types/folders';
import type { E2eStatus } from './types/keys';
import type { FfmpegSettings, PrepareStatus } from './types/media';
import type { DockInfo, ObsBinding, ObsStatus, StreamRun, TwitchDeviceCode, TwitchStatus } from './types/obs';
import type {
  AccountDeleted, AccountDeletePreview, Invite, PendingInvite, Person, SentInvite, TotpSetupView, TotpStatus,
} from './types/people';
import type { Appearance, PrefsStatus, UpdateInfo } from './types/prefs';
import type { DownloadsFolder, Drive, FolderPlace, Pull } from './types/pulls';
import type {
  CheckedIn, OpenedInResolve, OpenedProject, ProjectVersions, ResolveCheck, SentVersion, StartedProject,
} from './types/resolve';
import type {
  MarkerReviewNotes, MarkersWritten, Note, NoteInput, PlayerAction, PlayerRect, ReviewLog, ReviewNote, ReviewNoteCounts,
  ReviewNotes, ReviewSession, Task, TaskInput, Transcript,
} from './types/review';
import type { FileVersion, Send, Share, TransferCounts } from './types/shares';
import type { DriveUse, Leftover, OffloadCheck, PcSummary, ShareHolder } from './types/storage';
import type { ActivityEntry, DeletePreview, ItemChange, Tree, UiOrder } from './types/structure';
import type { TranscriptCacheInfo, TranscriptSettings } from './types/transcripts';
import { invoke } from './shell';

type Default<V = unknown> = { value: V };
interface OptDecl<V = unknown> {
  key: string;
  default: Default<V>;
}
export type ArgDecl = string | OptDecl;
export interface MethodDecl {
  command: string;
  args: readonly ArgDecl[];
}

// A declaration that also carries its method's type; `signature` is never set.
interface Method<P extends unknown[], R> extends MethodDecl {
  readonly signature?: (...params: P) => R;
}

// The argument declarations a parameter list needs: a key for each required parameter, a key
// with a default of the parameter's type for each optional one.
// (A list of unknown length, as inside `c`, stays a plain list.)
type ArgsFor<P extends unknown[]> = number extends P['length']
  ? ArgDecl[]
  : P extends []
    ? []
    : P extends [unknown, ...infer Rest]
      ? [string, ...ArgsFor<Rest>]
      : P extends [(infer Head)?, ...infer Rest]
        ? [OptDecl<Exclude<Head, undefined>>, ...ArgsFor<Rest>]
        : never;

const opt = <V>(key: string, value: V): OptDecl<V> => ({ key, default: { value } });
const c = <P extends unknown[], R>(command: string, ...args: ArgsFor<P>): Method<P, R> => ({ command, args });

export const apiTable = {
  // application, account, workspaces
  appInfo: c<[], AppInfo>('app_info'),
  setAutostart: c<[enabled: boolean], boolean>('set_autostart', 'enabled'),
  pickFolder: c<[], string | null>('pick_folder'),
  transcriptCancelDownload: c<[], null>('transcript_cancel_download'),
  transcriptRemoveModel: c<[], null>('transcript_remove_model'),
  moveToWorkspace: c<[from: WorkspaceId, item: ItemKey, to: WorkspaceId, series?: string | null], null>(
    'move_to_workspace', 'from', 'item', 'to', opt('series', null)),
  account: c<[], AccountStatus>('account_status'),
  setServerUrl: c<[url: string], null>('set_server_url', 'url'),
  // the seconds the e-mailed code works
  signInStart: c<[email: string], number>('sign_in_start', 'email'),
  // the backup codes the service returned, empty when none
  signInVerify: c<[email: string, code: string, totp?: string | null], string[]>(
    'sign_in_verify', 'email', 'code', opt('totp', null)),
  e2eRecoverySaved: c<[], null>('e2e_recovery_saved'),
  signOut: c<[], null>('sign_out'),
  workspaces: c<[], Workspace[]>('list_workspaces'),
  createWorkspace: c<[name: string], Workspace>('create_workspace', 'name'),
  joinWorkspace: c<[code: string], Workspace>('join_workspace', 'code'),
  members: c<[workspace: WorkspaceId], Member[]>('list_members', 'workspace'),
  workspaceShares: c<[workspace: WorkspaceId], WorkspaceShare[]>('list_workspace_shares', 'workspace'),
  connectionStatus: c<[], ConnectionStatus>('connection_status'),
  supportReport: c<[], string>('support_report'),
  // end-to-end encryption
  e2eStatus: c<[], E2eStatus>('e2e_status'),
  // false when the user cancelled the dialog
  e2eSaveRecovery: c<[], boolean>('e2e_save_recovery'),
  e2eAllowDevice: c<[device: DeviceId], null>('e2e_allow_device', 'device'),
  e2eDenyDevice: c<[device: DeviceId], null>('e2e_deny_device', 'device'),
  e2eAllowMember: c<[workspace: WorkspaceId, user: UserId, publicKey: string], null>(
    'e2e_allow_member', 'workspace', 'user', 'publicKey'),
  e2eUnlock: c<[recovery: string], null>('e2e_unlock', 'recovery'),
  // the new recovery key, as the user writes it down
  e2eNewRecovery: c<[], string>('e2e_new_recovery'),
  e2eStartOver: c<[], null>('e2e_start_over'),
  // shared folders
  listShares: c<[], Share[]>('list_shares'),
  addShare: c<[folder: string, workspace: WorkspaceId | null, project?: Place], ShareId>(
    'add_share', 'folder', 'workspace', opt('project', null)),
  moveShare: c<[id: ShareId, project: Place], null>('move_share', 'id', 'project'),
  locateShare: c<[id: ShareId, path: string], FolderMatch>('locate_share', 'id', 'path'),
  moveSharedFolder: c<[id: ShareId, parent: string], MoveSummary>('move_shared_folder', 'id', 'parent'),
  recheckShare: c<[id: ShareId], null>('recheck_share', 'id'),
  shareHistory: c<[id: ShareId], FileVersion[]>('share_history', 'id'),
  removeShare: c<[id: ShareId], null>('remove_share', 'id'),
  listSends: c<[], Send[]>('list_sends'),
  transferCounts: c<[], TransferCounts>('transfer_counts'),
  // downloads and places
  downloadsFolder: c<[], DownloadsFolder>('downloads_folder'),
  listDrives: c<[], Drive[]>('list_drives'),
  setDownloadsFolder: c<[path: string], null>('set_downloads_folder', 'path'),
  downloadTarget: c<[workspace: WorkspaceId, docId: string], string>('download_target', 'workspace', 'docId'),
  workspacePlaces: c<[workspace: WorkspaceId], FolderPlace[]>('workspace_places', 'workspace'),
  openFolder: c<[path: string], null>('open_folder', 'path'),
  locateFolder: c<[workspace: WorkspaceId, docId: string, path: string], FolderMatch>(
    'locate_folder', 'workspace', 'docId', 'path'),
  listPulls: c<[], Pull[]>('list_pulls'),
  // `ticket` null lets the core take the share's; `paths` null is the whole folder
  startPull: c<
    [ticket: string | null, dest: string, paths: string[] | null, workspace: WorkspaceId | null, docId: string | null],
    PullId
  >('start_pull', 'ticket', 'dest', 'paths', 'workspace', 'docId'),
  pausePull: c<[id: PullId], null>('pause_pull', 'id'),
  resumePull: c<[id: PullId], null>('resume_pull', 'id'),
  forgetPull: c<[id: PullId], null>('forget_pull', 'id'),
  // workspace structure and activity
  tree: c<[workspace: WorkspaceId], Tree>('workspace_tree', 'workspace'),
  // the new item's id
  createSeries: c<[workspace: WorkspaceId, name: string], string>('create_series', 'workspace', 'name'),
  createProject: c<[workspace: WorkspaceId, name: string, series?: string | null], string>(
    'create_project', 'workspace', 'name', opt('series', null)),
  changeItem: c<[workspace: WorkspaceId, item: ItemKey, change: ItemChange], null>(
    'change_item', 'workspace', 'item', 'change'),
  renameWorkspace: c<[workspace: WorkspaceId, name: string], null>('rename_workspace', 'workspace', 'name'),
  deletePreview: c<[workspace: WorkspaceId, item: ItemKey, withProjects: boolean], DeletePreview>(
    'delete_preview', 'workspace', 'item', 'withProjects'),
  deleteItem: c<[workspace: WorkspaceId, item: ItemKey, withProjects: boolean], null>(
    'delete_item', 'workspace', 'item', 'withProjects'),
  deleteWorkspace: c<[workspace: WorkspaceId], null>('delete_workspace', 'workspace'),
  // names of this PC's shared folders in the workspace
  workspaceLocalFolders: c<[workspace: WorkspaceId], string[]>('workspace_local_folders', 'workspace'),
  removeMember: c<[workspace: WorkspaceId, userId: UserId], null>('remove_member', 'workspace', 'userId'),
  uiOrder: c<[], UiOrder>('ui_order'),
  setUiOrder: c<[key: string, ids: string[]], null>('set_ui_order', 'key', 'ids'),
  activityFeed: c<[scope?: Scope], ActivityEntry[]>('activity_feed', opt('scope', { kind: 'all' })),
  // roles and permissions
  permissions: c<[workspace: WorkspaceId], Permissions>('permissions', 'workspace'),
  myPermissions: c<[workspace: WorkspaceId, label: ScopeKey], PermissionBits>(
    'my_permissions', 'workspace', 'label'),
  // `id` null makes a new role
  saveRole: c<[workspace: WorkspaceId, id: RoleId | null, name: string, perms: PermissionBits], PermRole>(
    'save_role', 'workspace', 'id', 'name', 'perms'),
  deleteRole: c<[workspace: WorkspaceId, id: RoleId], null>('delete_role', 'workspace', 'id'),
  setMemberRole: c<[workspace: WorkspaceId, userId: UserId, roleId: RoleId], null>(
    'set_member_role', 'workspace', 'userId', 'roleId'),
  setOverride: c<
    [workspace: WorkspaceId, scope: ScopeKey, roleId: RoleId | null, userId: UserId | null, allow: PermissionBits,
      deny: PermissionBits],
    null
  >('set_override', 'workspace', 'scope', 'roleId', 'userId', 'allow', 'deny'),
  workspaceAccess: c<[workspace: WorkspaceId], WorkspaceAccess>('workspace_access', 'workspace'),
  // `label` is the page's phrase for the scope, for the activity line
  setAccess: c<[workspace: WorkspaceId, userId: UserId, scope: ScopeKey, allowed: boolean, label: string], null>(
    'set_access', 'workspace', 'userId', 'scope', 'allowed', 'label'),
  // account and people
  signInSetup: c<[email: string, code: string], TotpSetupView>('sign_in_setup', 'email', 'code'),
  totpStatus: c<[], TotpStatus>('totp_status'),
  totpStart: c<[code?: string | null], TotpSetupView>('totp_start', opt('code', null)),
  // the new backup codes
  totpConfirm: c<[code: string], string[]>('totp_confirm', 'code'),
  accountDeletePreview: c<[], AccountDeletePreview>('account_delete_preview'),
  // the seconds the e-mailed code works
  deleteSendCode: c<[], number>('delete_send_code'),
  deleteAccount: c<[code: string, totp: string | null], AccountDeleted>('delete_account', 'code', 'totp'),
  inviteByEmail: c<[workspace: WorkspaceId, email: string, scopes?: ScopeKey[], roleId?: RoleId | null], Invite>(
    'invite_by_email', 'workspace', 'email', opt('scopes', ['ws']), opt('roleId', null)),
  myInvites: c<[], PendingInvite[]>('my_invites'),
  acceptEmailInvite: c<[id: string], Workspace>('accept_email_invite', 'id'),
  declineEmailInvite: c<[id: string], null>('decline_email_invite', 'id'),
  sentInvites: c<[workspace: WorkspaceId], SentInvite[]>('sent_invites', 'workspace'),
  cancelInvite: c<[workspace: WorkspaceId, id: string], null>('cancel_invite', 'workspace', 'id'),
  // `picture` is a base64 JPEG; the reply is the user as the service keeps them
  setProfile: c<[name: string | null, picture?: string | null, clear?: boolean], User>(
    'set_profile', 'name', opt('picture', null), opt('clear', false)),
  // Resolve files and installation
  resolveCheck: c<[workspace: WorkspaceId, doc: string, path: string], ResolveCheck>(
    'resolve_check', 'workspace', 'doc', 'path'),
  openInResolve: c<[workspace: WorkspaceId, doc: string, path: string, lookOnly?: boolean | null], OpenedInResolve>(
    'open_in_resolve', 'workspace', 'doc', 'path', opt('lookOnly', false)),
  // the library's folder
  revealResolveLibrary: c<[], string>('reveal_resolve_library'),
  // project check-out and versions
  projectVersions: c<[workspace: WorkspaceId, project: string], ProjectVersions>(
    'project_versions', 'workspace', 'project'),
  // `version` is the newest version's name the user saw
  takeProject: c<[workspace: WorkspaceId, project: string, takeOver: boolean, version: string | null], null>(
    'take_project', 'workspace', 'project', 'takeOver', 'version'),
  giveBackProject: c<[workspace: WorkspaceId, project: string], null>('give_back_project', 'workspace', 'project'),
  pickProjectFile: c<[], string | null>('pick_project_file'),
  sendVersion: c<[workspace: WorkspaceId, project: string, file: string, handBack: boolean], SentVersion>(
    'send_version', 'workspace', 'project', 'file', 'handBack'),
  openProject: c<[workspace: WorkspaceId, project: string, readOnly?: boolean], OpenedProject>(
    'open_project', 'workspace', 'project', opt('readOnly', false)),
  checkInProject: c<[workspace: WorkspaceId, project: string], CheckedIn>('check_in_project', 'workspace', 'project'),
  // where this PC's copy was set aside; null when there was none
  discardProjectChanges: c<[workspace: WorkspaceId, project: string], string | null>(
    'discard_project_changes', 'workspace', 'project'),
  // blank without `doc` and `path`, else from that shared template
  startProject: c<
    [workspace: WorkspaceId, project: string, doc?: string | null, path?: string | null],
    StartedProject
  >('start_project', 'workspace', 'project', opt('doc', null), opt('path', null)),
  // project folders
  projectFolder: c<[workspace: WorkspaceId, project?: Place], ProjectFolderView>(
    'project_folder', 'workspace', opt('project', null)),
  openProjectFolder: c<[workspace: WorkspaceId, project?: Place], null>(
    'open_project_folder', 'workspace', opt('project', null)),
  keepProjectFolder: c<[workspace: WorkspaceId, project?: Place], null>(
    'keep_project_folder', 'workspace', opt('project', null)),
  checkProjectFolder: c<[workspace: WorkspaceId, project: Place, path: string], FolderCheck>(
    'check_project_folder', 'workspace', 'project', 'path'),
  setProjectFolder: c<[workspace: WorkspaceId, project: Place, path: string], MoveSummary>(
    'set_project_folder', 'workspace', 'project', 'path'),
  shareAddedFiles: c<[workspace: WorkspaceId, project: Place, on: boolean], null>(
    'share_added_files', 'workspace', 'project', 'on'),
  // storage and offload
  storage: c<[], DriveUse[]>('storage'),
  whoHas: c<[workspace: WorkspaceId, project: Place], PcSummary[]>('who_has', 'workspace', 'project'),
  fileHolders: c<[workspace: WorkspaceId, project: Place], ShareHolder[]>('file_holders', 'workspace', 'project'),
  // `files` null is everything of the place
  offloadCheck: c<[workspace: WorkspaceId, project: Place, files?: FileRef[] | null], OffloadCheck>(
    'offload_check', 'workspace', 'project', opt('files', null)),
  offloadNow: c<[nonce: string], Removed>('offload_now', 'nonce'),
  leftovers: c<[], Leftover[]>('leftovers'),
  removeLeftover: c<[workspace: WorkspaceId, docId: string], Removed>('remove_leftover', 'workspace', 'docId'),
  // media and previews
  openAsset: c<[workspace: WorkspaceId, doc: string, path: string], null>('open_asset', 'workspace', 'doc', 'path'),
  // a URL of the media scheme
  previewUrl: c<[workspace: WorkspaceId, doc: string, path: string], string>('preview_url', 'workspace', 'doc', 'path'),
  reviewPrepare: c<
    [path: string, sha256?: string | null, again?: boolean | null, copy?: boolean | null],
    PrepareStatus
  >('review_prepare', 'path', opt('sha256', null), opt('again', false), opt('copy', false)),
  reviewMediaUrl: c<[file: string], string>('review_media_url', 'file'),
  // bytes of the review copies on this PC
  reviewCacheInfo: c<[], number>('review_cache_info'),
  reviewClearCache: c<[], null>('review_clear_cache'),
  ffmpegSettings: c<[], FfmpegSettings>('ffmpeg_settings'),
  // asset library and file manager
  setExplorer: c<[on: boolean], boolean>('set_explorer', 'on'),
  listAssets: c<[workspace: WorkspaceId, project?: Place], AssetList>('list_assets', 'workspace', opt('project', null)),
  // how many files the drag carried, once it has ended
  dragAssets: c<[workspace: WorkspaceId, items: FileRef[]], number>('drag_assets', 'workspace', 'items'),
  revealAsset: c<[workspace: WorkspaceId, doc: string, path: string], null>('reveal_asset', 'workspace', 'doc', 'path'),
  setTags: c<[workspace: WorkspaceId, project: Place, assets: TagTarget[], tag: string, on: boolean], TagLists>(
    'set_tags', 'workspace', 'project', 'assets', 'tag', 'on'),
  installArtifact: c<[workspace: WorkspaceId, doc: string, path: string], InstalledArtifact>(
    'install_artifact', 'workspace', 'doc', 'path'),
  // review and notes
  reviewOpen: c<[workspace: WorkspaceId, doc: string, path: string], null>('review_open', 'workspace', 'doc', 'path'),
  reviewSession: c<[], ReviewSession | null>('review_session'),
  // the waveform file's bytes, one per 5 ms, as a reply of raw bytes rather than JSON
  reviewPeaks: c<[file: string], ArrayBuffer>('review_peaks', 'file'),
  playerAvailable: c<[], boolean>('player_available'),
  playerOpen: c<[file: string, rect: PlayerRect, volumes: number[], startMs: number], null>(
    'player_open', 'file', 'rect', 'volumes', 'startMs'),
  playerRect: c<[rect: PlayerRect], null>('player_rect', 'rect'),
  // `track` counts from 1; `volumes` holds one factor per track
  playerDo: c<[what: PlayerAction, value?: number | null, track?: number | null, volumes?: number[] | null], null>(
    'player_do', 'what', opt('value', null), opt('track', null), opt('volumes', null)),
  playerClose: c<[], null>('player_close'),
  reviewTranscript: c<[file: string, track: number, again?: boolean | null], Transcript>(
    'review_transcript', 'file', 'track', opt('again', null)),
  reviewNotes: c<[], ReviewNotes>('review_notes'),
  reviewOthers: c<[], ReviewLog[]>('review_others'),
  // `notes` is the user's whole list on the clip, `added` how many are new since the last save;
  // the reply is the count stored
  reviewSaveNotes: c<[doc: string, path: string, notes: ReviewNote[], added: number], number>(
    'review_save_notes', 'doc', 'path', 'notes', 'added'),
  reviewNoteCount: c<[workspace: WorkspaceId, doc: string, path: string], ReviewNoteCounts>(
    'review_note_count', 'workspace', 'doc', 'path'),
  listNotes: c<[workspace: WorkspaceId, project?: Place, all?: boolean | null], Note[]>(
    'list_notes', 'workspace', opt('project', null), opt('all', false)),
  // `id` null writes a new note
  saveNote: c<[workspace: WorkspaceId, note: NoteInput, id?: string | null], Note>(
    'save_note', 'workspace', 'note', opt('id', null)),
  deleteNote: c<[workspace: WorkspaceId, id: string], null>('delete_note', 'workspace', 'id'),
  listTasks: c<[workspace: WorkspaceId, project?: Place, all?: boolean | null], Task[]>(
    'list_tasks', 'workspace', opt('project', null), opt('all', false)),
  saveTask: c<[workspace: WorkspaceId, task: TaskInput, id?: string | null], Task>(
    'save_task', 'workspace', 'task', opt('id', null)),
  deleteTask: c<[workspace: WorkspaceId, id: string], null>('delete_task', 'workspace', 'id'),
  // `rate` is the frame rate as text
  exportMarkers: c<
    [workspace: WorkspaceId, project: Place, docId: string, path: string, rate: string, destDir: string,
      includeDone?: boolean, review?: MarkerReviewNotes | null],
    MarkersWritten
  >('export_markers', 'workspace', 'project', 'docId', 'path', 'rate', 'destDir',
    opt('includeDone', false), opt('review', null)),
  // transcripts
  transcriptSettings: c<[], TranscriptSettings>('transcript_settings'),
  transcriptDownloadModel: c<[], null>('transcript_download_model'),
  // false when the user closed the save dialog
  transcriptSaveSrt: c<[name: string, text: string], boolean>('transcript_save_srt', 'name', 'text'),
  transcriptCacheInfo: c<[], TranscriptCacheInfo>('transcript_cache_info'),
  // how many transcripts were deleted
  transcriptClearCache: c<[], number>('transcript_clear_cache'),
  // OBS link and dock
  obsStatus: c<[], ObsStatus>('obs_status'),
  // `password` null keeps the stored one
  setObs: c<[enabled: boolean, port: number, password: string | null], null>('set_obs', 'enabled', 'port', 'password'),
  // a sentence for the user
  flagNow: c<[], string>('flag_now'),
  obsStreams: c<[], StreamRun[]>('obs_streams'),
  // `file` null asks with a file picker; the reply is a sentence, or null when the picker was cancelled
  setStreamVideo: c<[start: number, file?: string | null], string | null>(
    'set_stream_video', 'start', opt('file', null)),
  setObsKeys: c<[keys: ObsBinding[]], ObsBinding[]>('set_obs_keys', 'keys'),
  obsKeyName: c<[key: string], string>('obs_key_name', 'key'),
  obsPauseKeys: c<[on: boolean], null>('obs_pause_keys', 'on'),
  // runs button `n` (from 0); a sentence for the user
  obsAction: c<[n: number], string>('obs_action', 'n'),
  setDock: c<[port: number, newLink: boolean], DockInfo>('set_dock', 'port', 'newLink'),
  openDock: c<[], null>('open_dock'),
  // Twitch clips
  twitchStatus: c<[], TwitchStatus>('twitch_status'),
  twitchConnect: c<[], TwitchDeviceCode>('twitch_connect'),
  twitchCancel: c<[], null>('twitch_cancel'),
  twitchDisconnect: c<[], null>('twitch_disconnect'),
  twitchCheckNow: c<[], TwitchStatus>('twitch_check_now'),
  openTwitchPage: c<[url: string], null>('open_twitch_page', 'url'),
  // preferences, appearance and updates
  prefsStatus: c<[], PrefsStatus>('prefs_status'),
  // how many files were saved to the account
  exportPrefs: c<[], number>('export_prefs'),
  // the id of the backup made before importing
  importPrefs: c<[], string>('import_prefs'),
  restorePrefs: c<[backup: string], null>('restore_prefs', 'backup'),
  // null while no update is known
  updateStatus: c<[], UpdateInfo | null>('update_status'),
  checkUpdatesSoon: c<[], null>('check_updates_soon'),
  // a sentence for the user; the program ends instead when the installer starts
  installUpdate: c<[], string>('install_update'),
} as const satisfies Record<string, MethodDecl>;

// The two commands the page calls without a method, and what they answer.
export interface DirectReplies {
  people: Person[];
  get_appearance: Appearance;
}
export const directCommands = ['people', 'get_appearance'] as const satisfies readonly (keyof DirectReplies)[];
export type DirectCommand = (typeof directCommands)[number];

export type MethodName = keyof typeof apiTable;
type Signature<D> = D extends Method<infer P, infer R> ? (...params: P) => Promise<R> : never;
export type Api = { [M in MethodName]: Signature<(typeof apiTable)[M]> };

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

export const callDirect = <N extends DirectCommand>(name: N) => invoke(name) as Promise<DirectReplies[N]>;
