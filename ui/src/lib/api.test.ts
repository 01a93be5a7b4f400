import { beforeEach, describe, expect, expectTypeOf, it } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { api, apiTable, type Api, type MethodName } from './api';
import { createShell, setShell } from './shell';

// Every method of the command client: method, command, then its argument keys in order; a key
// with "=" carries the default (JSON) sent when the caller leaves it out.
const expected = `
appInfo app_info
setAutostart set_autostart enabled
pickFolder pick_folder
transcriptCancelDownload transcript_cancel_download
transcriptRemoveModel transcript_remove_model
moveToWorkspace move_to_workspace from item to series=null
account account_status
setServerUrl set_server_url url
signInStart sign_in_start email
signInVerify sign_in_verify email code totp=null
e2eRecoverySaved e2e_recovery_saved
signOut sign_out
workspaces list_workspaces
createWorkspace create_workspace name
joinWorkspace join_workspace code
members list_members workspace
workspaceShares list_workspace_shares workspace
connectionStatus connection_status
supportReport support_report
e2eStatus e2e_status
e2eSaveRecovery e2e_save_recovery
e2eAllowDevice e2e_allow_device device
e2eDenyDevice e2e_deny_device device
e2eAllowMember e2e_allow_member workspace user publicKey
e2eUnlock e2e_unlock recovery
e2eNewRecovery e2e_new_recovery
e2eStartOver e2e_start_over
listShares list_shares
addShare add_share folder workspace project=null
moveShare move_share id project
locateShare locate_share id path
moveSharedFolder move_shared_folder id parent
recheckShare recheck_share id
shareHistory share_history id
removeShare remove_share id
listSends list_sends
transferCounts transfer_counts
downloadsFolder downloads_folder
listDrives list_drives
setDownloadsFolder set_downloads_folder path
downloadTarget download_target workspace docId
workspacePlaces workspace_places workspace
openFolder open_folder path
locateFolder locate_folder workspace docId path
listPulls list_pulls
startPull start_pull ticket dest paths workspace docId
pausePull pause_pull id
resumePull resume_pull id
forgetPull forget_pull id
tree workspace_tree workspace
createSeries create_series workspace name
createProject create_project workspace name series=null
changeItem change_item workspace item change
renameWorkspace rename_workspace workspace name
deletePreview delete_preview workspace item withProjects
deleteItem delete_item workspace item withProjects
deleteWorkspace delete_workspace workspace
workspaceLocalFolders workspace_local_folders workspace
removeMember remove_member workspace userId
uiOrder ui_order
setUiOrder set_ui_order key ids
activityFeed activity_feed scope={"kind":"all"}
permissions permissions workspace
myPermissions my_permissions workspace label
saveRole save_role workspace id name perms
deleteRole delete_role workspace id
setMemberRole set_member_role workspace userId roleId
setOverride set_override workspace scope roleId userId allow deny
workspaceAccess workspace_access workspace
setAccess set_access workspace userId scope allowed label
signInSetup sign_in_setup email code
totpStatus totp_status
totpStart totp_start code=null
totpConfirm totp_confirm code
accountDeletePreview account_delete_preview
deleteSendCode delete_send_code
deleteAccount delete_account code totp
inviteByEmail invite_by_email workspace email scopes=["ws"] roleId=null
myInvites my_invites
acceptEmailInvite accept_email_invite id
declineEmailInvite decline_email_invite id
sentInvites sent_invites workspace
cancelInvite cancel_invite workspace id
setProfile set_profile name picture=null clear=false
resolveCheck resolve_check workspace doc path
openInResolve open_in_resolve workspace doc path lookOnly=false
revealResolveLibrary reveal_resolve_library
projectVersions project_versions workspace project
takeProject take_project workspace project takeOver version
giveBackProject give_back_project workspace project
pickProjectFile pick_project_file
sendVersion send_version workspace project file handBack
openProject open_project workspace project readOnly=false
checkInProject check_in_project workspace project
discardProjectChanges discard_project_changes workspace project
startProject start_project workspace project doc=null path=null
projectFolder project_folder workspace project=null
openProjectFolder open_project_folder workspace project=null
keepProjectFolder keep_project_folder workspace project=null
checkProjectFolder check_project_folder workspace project path
setProjectFolder set_project_folder workspace project path
shareAddedFiles share_added_files workspace project on
storage storage
whoHas who_has workspace project
fileHolders file_holders workspace project
offloadCheck offload_check workspace project files=null
offloadNow offload_now nonce
leftovers leftovers
removeLeftover remove_leftover workspace docId
openAsset open_asset workspace doc path
previewUrl preview_url workspace doc path
reviewPrepare review_prepare path sha256=null again=false copy=false
reviewMediaUrl review_media_url file
reviewCacheInfo review_cache_info
reviewClearCache review_clear_cache
ffmpegSettings ffmpeg_settings
setExplorer set_explorer on
listAssets list_assets workspace project=null
dragAssets drag_assets workspace items
revealAsset reveal_asset workspace doc path
setTags set_tags workspace project assets tag on
installArtifact install_artifact workspace doc path
reviewOpen review_open workspace doc path
reviewSession review_session
reviewPeaks review_peaks file
playerAvailable player_available
playerOpen player_open file rect volumes startMs
playerRect player_rect rect
playerDo player_do what value=null track=null volumes=null
playerClose player_close
reviewTranscript review_transcript file track again=null
reviewNotes review_notes
reviewOthers review_others
reviewSaveNotes review_save_notes doc path notes added
reviewNoteCount review_note_count workspace doc path
listNotes list_notes workspace project=null all=false
saveNote save_note workspace note id=null
deleteNote delete_note workspace id
listTasks list_tasks workspace project=null all=false
saveTask save_task workspace task id=null
deleteTask delete_task workspace id
exportMarkers export_markers workspace project docId path rate destDir includeDone=false review=null
transcriptSettings transcript_settings
transcriptDownloadModel transcript_download_model
transcriptSaveSrt transcript_save_srt name text
transcriptCacheInfo transcript_cache_info
transcriptClearCache transcript_clear_cache
obsStatus obs_status
setObs set_obs enabled port password
flagNow flag_now
obsStreams obs_streams
setStreamVideo set_stream_video start file=null
setObsKeys set_obs_keys keys
obsKeyName obs_key_name key
obsPauseKeys obs_pause_keys on
obsAction obs_action n
setDock set_dock port newLink
openDock open_dock
twitchStatus twitch_status
twitchConnect twitch_connect
twitchCancel twitch_cancel
twitchDisconnect twitch_disconnect
twitchCheckNow twitch_check_now
openTwitchPage open_twitch_page url
prefsStatus prefs_status
exportPrefs export_prefs
importPrefs import_prefs
restorePrefs restore_prefs backup
updateStatus update_status
checkUpdatesSoon check_updates_soon
installUpdate install_update
`;

// The methods whose reply or one of whose parameters is `any` or `unknown`.
type Loose<T> = unknown extends T ? true : false;
type Untyped = {
  [M in MethodName]: Loose<Awaited<ReturnType<Api[M]>>> extends true
    ? M
    : true extends { [K in keyof Parameters<Api[M]>]-?: Loose<Parameters<Api[M]>[K]> }[number]
      ? M
      : never;
}[MethodName];

interface Row {
  method: string;
  command: string;
  keys: string[];
  defaults: Record<string, unknown>;
}

const rows: Row[] = expected
  .trim()
  .split('\n')
  .map((line) => {
    const [method, command, ...args] = line.split(' ');
    const keys: string[] = [];
    const defaults: Record<string, unknown> = {};
    for (const arg of args) {
      const eq = arg.indexOf('=');
      const key = eq < 0 ? arg : arg.slice(0, eq);
      keys.push(key);
      if (eq >= 0) defaults[key] = JSON.parse(arg.slice(eq + 1));
    }
    return { method, command, keys, defaults };
  });

describe('api', () => {
  let fake: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    fake = fakeShell();
    setShell(fake.shell);
  });

  it('has exactly the methods of the table', () => {
    expect(Object.keys(apiTable).sort()).toEqual(rows.map((r) => r.method).sort());
    expect(rows).toHaveLength(171);
  });

  it.each(rows)('$method sends $command with its keys in order', async (row) => {
    const params = row.keys.map((key) => `value of ${key}`);
    await (api as Record<string, (...p: unknown[]) => Promise<unknown>>)[row.method](...params);
    expect(fake.calls).toHaveLength(1);
    const call = fake.calls[0];
    expect(call.name).toBe(row.command);
    expect(Object.keys(call.args)).toEqual(row.keys);
    expect(Object.values(call.args)).toEqual(params);
  });

  it.each(rows.filter((r) => Object.keys(r.defaults).length > 0))(
    '$method sends its defaults when they are left out',
    async (row) => {
      const required = row.keys.filter((key) => !(key in row.defaults));
      await (api as Record<string, (...p: unknown[]) => Promise<unknown>>)[row.method](...required.map((k) => k));
      const call = fake.calls[0];
      expect(Object.keys(call.args)).toEqual(row.keys);
      for (const key of row.keys) expect(call.args[key]).toEqual(key in row.defaults ? row.defaults[key] : key);
    },
  );

  it('types the reply and every parameter of every method (checked by the type-check)', () => {
    expectTypeOf<Untyped>().toEqualTypeOf<never>();
    expectTypeOf(api.inviteByEmail).parameters.toEqualTypeOf<
      [workspace: number, email: string, scopes?: ('ws' | 'library' | 'artifacts' | `series:${string}` | `project:${string}`)[],
        roleId?: number | null]
    >();
  });

  it('sends no-argument methods an empty object', async () => {
    await api.appInfo();
    expect(fake.calls[0]).toEqual({ name: 'app_info', args: {} });
  });

  it('keeps an explicit null and false instead of the default', async () => {
    await api.openInResolve(7, 'share:1:2', 'cut.drp', null);
    expect(fake.calls[0].args).toEqual({ workspace: 7, doc: 'share:1:2', path: 'cut.drp', lookOnly: null });
    await api.reviewPrepare('/clips/a.mov', 'ab', true, false);
    expect(fake.calls[1].args).toEqual({ path: '/clips/a.mov', sha256: 'ab', again: true, copy: false });
  });

  it('gives each call its own copy of a default list', async () => {
    await api.inviteByEmail(1, 'a@b.example');
    (fake.calls[0].args.scopes as string[]).push('library');
    await api.inviteByEmail(1, 'a@b.example');
    expect(fake.calls[1].args.scopes).toEqual(['ws']);
  });

  it('hands back the reply and the error unchanged', async () => {
    const answer = { version: '0.4.8', extra: [1] };
    setShell(fakeShell({ app_info: answer, sign_out: () => { throw 'You were signed out. Please sign in again.'; } }).shell);
    await expect(api.appInfo()).resolves.toBe(answer);
    await expect(api.signOut()).rejects.toBe('You were signed out. Please sign in again.');
  });

  // Through the real shell adapter, as the loopback host answers it.
  it('hands back review_peaks as the bytes of the file', async () => {
    const bytes = [0, 255, 7, 0, 200, 0xc3, 0x28];
    const sent: { url: string; body: unknown }[] = [];
    setShell(createShell({
      location: { protocol: 'http:', pathname: '/s3cr3t/index.html', hash: '#review' },
      fetch: async (url, init) => {
        sent.push({ url, body: init.body });
        return new Response(new Uint8Array(bytes), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
      },
    }));
    const peaks = await api.reviewPeaks('/data/review/c1/peaks1.bin');
    expectTypeOf(peaks).toEqualTypeOf<ArrayBuffer>();
    expect(peaks).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(peaks)]).toEqual(bytes);
    expect(sent).toEqual([{ url: '/s3cr3t/ipc/review_peaks', body: '{"file":"/data/review/c1/peaks1.bin"}' }]);
  });
});
