/*
 * Describes the page's commands as constant data and answers lookups on it. Each table row joins a
 * command's name with the kind that says how it runs, a group text and a list of its arguments;
 * the lists are separate arrays placed before the table so that rows can refer to them. A caller
 * finds one row by name or walks the whole table, then reads the argument list from the row and
 * can turn an argument's type into words. The data is constexpr with static lifetime, so it needs
 * no setup call and no lock, and the pointers and views handed out stay valid until the program
 * ends.
 */
#include "app/commands/command_table.hpp"

#include <algorithm>

namespace montaro::commands {
namespace {

using enum ArgType;

// The page's commands: name, how it runs, and its arguments in decoding order.

constexpr ArgSpec args_set_autostart[] = {{"enabled", boolean, false}};
// The flag after the type tells whether the argument is optional. It is false here, so a call
// without url does not fit the list; totp in sign_in_verify has true and may be left out.
constexpr ArgSpec args_set_server_url[] = {{"url", text, false}};
constexpr ArgSpec args_sign_in_start[] = {{"email", text, false}};
// The email is listed here as well as in sign_in_start, so the caller passes it in both calls. A
// call with email and code alone is complete.
constexpr ArgSpec args_sign_in_verify[] = {{"email", text, false}, {"code", text, false}, {"totp", text, true}};
constexpr ArgSpec args_create_workspace[] = {{"name", text, false}};
constexpr ArgSpec args_join_workspace[] = {{"code", text, false}};
constexpr ArgSpec args_list_members[] = {{"workspace", integer, false}};
// Both from and to are integers, so swapping them still fits the listed types; the names alone
// tell the source from the target. With series left out the call is complete.
constexpr ArgSpec args_move_to_workspace[] = {{"from", integer, false}, {"item", text, false}, {"to", integer, false}, {"series", text, true}};
constexpr ArgSpec args_list_workspace_shares[] = {{"workspace", integer, false}};
constexpr ArgSpec args_list_catalog[] = {{"ticket", text, false}};
constexpr ArgSpec args_e2e_allow_device[] = {{"device", integer, false}};
// The member's id is called user here, while remove_member, set_access and set_member_role call it
// userId. The names are what the caller has to send, so making them alike means changing the page
// as well.
constexpr ArgSpec args_e2e_allow_member[] = {{"workspace", integer, false}, {"user", integer, false}, {"publicKey", text, false}};
constexpr ArgSpec args_e2e_deny_device[] = {{"device", integer, false}};
constexpr ArgSpec args_e2e_unlock[] = {{"recovery", text, false}};
// A folder alone makes a complete call. workspace and project are optional one by one, so the list
// also accepts a project without a workspace; a rule that ties the two together cannot be
// expressed here.
constexpr ArgSpec args_add_share[] = {{"folder", text, false}, {"workspace", integer, true}, {"project", text, true}};
constexpr ArgSpec args_locate_share[] = {{"id", integer, false}, {"path", text, false}};
// Easy to confuse with move_shared_folder below: this one takes an optional project, the other a
// required parent as text. Both find the share by the same integer id.
constexpr ArgSpec args_move_share[] = {{"id", integer, false}, {"project", text, true}};
constexpr ArgSpec args_move_shared_folder[] = {{"id", integer, false}, {"parent", text, false}};
constexpr ArgSpec args_recheck_share[] = {{"id", integer, false}};
constexpr ArgSpec args_remove_share[] = {{"id", integer, false}};
constexpr ArgSpec args_share_history[] = {{"id", integer, false}};
// Spelled docId here and in locate_folder, start_pull, remove_leftover and export_markers, but doc
// in lists such as open_in_resolve, open_asset and review_open. Copying an entry from one list to
// another can therefore change the name that callers must use.
constexpr ArgSpec args_download_target[] = {{"workspace", integer, false}, {"docId", text, false}};
constexpr ArgSpec args_forget_pull[] = {{"id", integer, false}};
// Takes the two arguments of download_target plus a path. Compare locate_share, which finds its
// entry by one integer id instead of workspace and docId.
constexpr ArgSpec args_locate_folder[] = {{"workspace", integer, false}, {"docId", text, false}, {"path", text, false}};
constexpr ArgSpec args_open_folder[] = {{"path", text, false}};
constexpr ArgSpec args_pause_pull[] = {{"id", integer, false}};
constexpr ArgSpec args_resume_pull[] = {{"id", integer, false}};
constexpr ArgSpec args_set_downloads_folder[] = {{"path", text, false}};
// dest is the one required entry although it stands second, so optional entries need not come
// last. The list does not tie ticket to workspace and docId either: a call may carry all of them,
// some or none and still fit, which leaves judging the combination to the code that runs the
// command.
constexpr ArgSpec args_start_pull[] = {{"ticket", text, true}, {"dest", text, false}, {"paths", text_list, true}, {"workspace", integer, true}, {"docId", text, true}};
constexpr ArgSpec args_workspace_places[] = {{"workspace", integer, false}};
// A record needs a fourth value, the name of its record type, because the type record alone does
// not say which fields belong in it. Entries of plain types leave that value out and get the
// field's default. The scope as a whole is optional.
constexpr ArgSpec args_activity_feed[] = {{"scope", record, true, "Scope"}};
// Unlike the scope of activity_feed, the change record is required. What can be changed is defined
// by the Change record and not by this list, so a new changeable property needs no new entry here.
constexpr ArgSpec args_change_item[] = {{"workspace", integer, false}, {"item", text, false}, {"change", record, false, "Change"}};
constexpr ArgSpec args_create_project[] = {{"workspace", integer, false}, {"name", text, false}, {"series", text, true}};
constexpr ArgSpec args_create_series[] = {{"workspace", integer, false}, {"name", text, false}};
constexpr ArgSpec args_delete_item[] = {{"workspace", integer, false}, {"item", text, false}, {"withProjects", boolean, false}};
// The same three arguments as delete_item, in the same order, so one set of values serves for the
// preview and then for the deletion. An argument added to one list belongs in the other too, or
// the preview could describe a different deletion.
constexpr ArgSpec args_delete_preview[] = {{"workspace", integer, false}, {"item", text, false}, {"withProjects", boolean, false}};
constexpr ArgSpec args_delete_workspace[] = {{"workspace", integer, false}};
constexpr ArgSpec args_remove_member[] = {{"workspace", integer, false}, {"userId", integer, false}};
constexpr ArgSpec args_rename_workspace[] = {{"workspace", integer, false}, {"name", text, false}};
// The ids are texts here, although workspace, share and role ids elsewhere in these lists are
// integers. A caller that orders items with integer ids has to send them as texts.
constexpr ArgSpec args_set_ui_order[] = {{"key", text, false}, {"ids", text_list, false}};
constexpr ArgSpec args_workspace_local_folders[] = {{"workspace", integer, false}};
constexpr ArgSpec args_workspace_tree[] = {{"workspace", integer, false}};
// scopes has to be present, while roleId may be left out. invite_by_email repeats these three
// entries and adds an email, so a change to what an invite carries concerns both lists.
constexpr ArgSpec args_create_invite[] = {{"workspace", integer, false}, {"scopes", text_list, false}, {"roleId", integer, true}};
constexpr ArgSpec args_delete_role[] = {{"workspace", integer, false}, {"id", integer, false}};
constexpr ArgSpec args_my_permissions[] = {{"workspace", integer, false}, {"label", text, false}};
constexpr ArgSpec args_permissions[] = {{"workspace", integer, false}};
// id is optional here but required in delete_role, so a role can be saved without naming an
// existing id. perms is an unsigned 32-bit value: negative numbers do not fit, and 4294967295 is
// the largest that does.
constexpr ArgSpec args_save_role[] = {{"workspace", integer, false}, {"id", integer, true}, {"name", text, false}, {"perms", u32, false}};
// Takes one scope as text, where the invite lists take several as a list. Changing three scopes
// for a member therefore takes three calls, each with its own allowed value.
constexpr ArgSpec args_set_access[] = {{"workspace", integer, false}, {"userId", integer, false}, {"scope", text, false}, {"allowed", boolean, false}, {"label", text, false}};
constexpr ArgSpec args_set_member_role[] = {{"workspace", integer, false}, {"userId", integer, false}, {"roleId", integer, false}};
// roleId and userId are each optional, so the list accepts one of them, both or neither, and the
// choice has to be checked where the command runs. allow and deny are both required: a caller that
// changes just one of them still sends the other, with its present value if that is to stay.
constexpr ArgSpec args_set_override[] = {{"workspace", integer, false}, {"scope", text, false}, {"roleId", integer, true}, {"userId", integer, true}, {"allow", u32, false}, {"deny", u32, false}};
constexpr ArgSpec args_workspace_access[] = {{"workspace", integer, false}};
constexpr ArgSpec args_accept_email_invite[] = {{"id", text, false}};
// Invite ids are texts, unlike the integer ids of roles and shares. Cancelling also needs the
// workspace, while accepting and declining an invite take the id alone.
constexpr ArgSpec args_cancel_invite[] = {{"workspace", integer, false}, {"id", text, false}};
constexpr ArgSpec args_decline_email_invite[] = {{"id", text, false}};
constexpr ArgSpec args_delete_account[] = {{"code", text, false}, {"totp", text, true}};
constexpr ArgSpec args_invite_by_email[] = {{"workspace", integer, false}, {"email", text, false}, {"scopes", text_list, false}, {"roleId", integer, true}};
constexpr ArgSpec args_sent_invites[] = {{"workspace", integer, false}};
// clear is required even though name and picture are optional, so the smallest complete call is
// one with clear alone, and a call that just sets a name still has to state clear.
constexpr ArgSpec args_set_profile[] = {{"name", text, true}, {"picture", text, true}, {"clear", boolean, false}};
constexpr ArgSpec args_sign_in_setup[] = {{"email", text, false}, {"code", text, false}};
constexpr ArgSpec args_totp_confirm[] = {{"code", text, false}};
// code is optional here and required in totp_confirm above, so a caller may start without a code
// but cannot confirm without one.
constexpr ArgSpec args_totp_start[] = {{"code", text, true}};
// The first three entries equal the whole list of resolve_check, so the same values serve for the
// check and for opening. lookOnly may be left out, whereas the similar readOnly of open_project
// has to be stated.
constexpr ArgSpec args_open_in_resolve[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}, {"lookOnly", boolean, true}};
constexpr ArgSpec args_resolve_check[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
// Mirrors the two fields that CheckInArgs gives to its JSON record: workspace, a 64-bit integer
// there, then project, a string. The handler's struct and this array are written separately, so a
// field that is added, renamed or made optional in one has to be changed in the other by hand.
constexpr ArgSpec args_check_in_project[] = {{"workspace", integer, false}, {"project", text, false}};
constexpr ArgSpec args_discard_project_changes[] = {{"workspace", integer, false}, {"project", text, false}};
constexpr ArgSpec args_give_back_project[] = {{"workspace", integer, false}, {"project", text, false}};
constexpr ArgSpec args_open_project[] = {{"workspace", integer, false}, {"project", text, false}, {"readOnly", boolean, false}};
constexpr ArgSpec args_project_versions[] = {{"workspace", integer, false}, {"project", text, false}};
// handBack is required, so a caller decides it with each version sent and cannot fall back on a
// default by leaving it out.
constexpr ArgSpec args_send_version[] = {{"workspace", integer, false}, {"project", text, false}, {"file", text, false}, {"handBack", boolean, false}};
// doc and path are optional one by one. A call with workspace and project alone is complete, and
// so is one that carries doc without path, as far as this list can tell.
constexpr ArgSpec args_start_project[] = {{"workspace", integer, false}, {"project", text, false}, {"doc", text, true}, {"path", text, true}};
// takeOver must be stated in each call, while version may be left out. Making takeOver optional
// would let a caller leave that choice unsaid.
constexpr ArgSpec args_take_project[] = {{"workspace", integer, false}, {"project", text, false}, {"takeOver", boolean, false}, {"version", text, true}};
// project is optional in this list and in the five that follow, through share_added_files. For
// keep_project_folder, open_project_folder and project_folder a workspace alone is thus a complete
// call; here and in set_project_folder a path is needed too.
constexpr ArgSpec args_check_project_folder[] = {{"workspace", integer, false}, {"project", text, true}, {"path", text, false}};
constexpr ArgSpec args_keep_project_folder[] = {{"workspace", integer, false}, {"project", text, true}};
constexpr ArgSpec args_open_project_folder[] = {{"workspace", integer, false}, {"project", text, true}};
constexpr ArgSpec args_project_folder[] = {{"workspace", integer, false}, {"project", text, true}};
constexpr ArgSpec args_set_project_folder[] = {{"workspace", integer, false}, {"project", text, true}, {"path", text, false}};
constexpr ArgSpec args_share_added_files[] = {{"workspace", integer, false}, {"project", text, true}, {"on", boolean, false}};
constexpr ArgSpec args_file_holders[] = {{"workspace", integer, false}, {"project", text, true}};
// files is a list of pairs of texts and may be left out, so a call with just a workspace fits.
// drag_assets uses the same type for its items but requires them.
constexpr ArgSpec args_offload_check[] = {{"workspace", integer, false}, {"project", text, true}, {"files", text_pair_list, true}};
// Carries the nonce and nothing else: workspace, project and files, which offload_check takes, are
// not repeated. The call itself therefore does not say which files it concerns, and that has to be
// found through the nonce.
constexpr ArgSpec args_offload_now[] = {{"nonce", text, false}};
constexpr ArgSpec args_remove_leftover[] = {{"workspace", integer, false}, {"docId", text, false}};
constexpr ArgSpec args_who_has[] = {{"workspace", integer, false}, {"project", text, true}};
constexpr ArgSpec args_open_asset[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_preview_url[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_review_media_url[] = {{"file", text, false}};
// A path alone is a complete call; sha256, again and copy can be left out independently. Code that
// runs this command has to cope with no checksum being given.
constexpr ArgSpec args_review_prepare[] = {{"path", text, false}, {"sha256", text, true}, {"again", boolean, true}, {"copy", boolean, true}};
constexpr ArgSpec args_drag_assets[] = {{"workspace", integer, false}, {"items", text_pair_list, false}};
constexpr ArgSpec args_install_artifact[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_list_assets[] = {{"workspace", integer, false}, {"project", text, true}};
constexpr ArgSpec args_reveal_asset[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_set_explorer[] = {{"on", boolean, false}};
constexpr ArgSpec args_set_tag[] = {{"workspace", integer, false}, {"project", text, true}, {"asset", text, false}, {"name", text, false}, {"tag", text, false}, {"on", boolean, false}};
// The form of set_tag for several assets: the record list takes the place of the single asset and
// name, and each TagTarget describes one target. workspace, project, tag and on are given once and
// so hold for the whole list. An asset with a different tag needs a separate call.
constexpr ArgSpec args_set_tags[] = {{"workspace", integer, false}, {"project", text, true}, {"assets", record_list, false, "TagTarget"}, {"tag", text, false}, {"on", boolean, false}};
constexpr ArgSpec args_delete_note[] = {{"workspace", integer, false}, {"id", text, false}};
constexpr ArgSpec args_delete_task[] = {{"workspace", integer, false}, {"id", text, false}};
// rate is a text and not a number, so a rate of 25 is sent as "25". project and review are the two
// optional entries; docId, path, destDir and includeDone have to be present with workspace and
// rate.
constexpr ArgSpec args_export_markers[] = {{"workspace", integer, false}, {"project", text, true}, {"docId", text, false}, {"path", text, false}, {"rate", text, false}, {"destDir", text, false}, {"includeDone", boolean, false}, {"review", text, true}};
constexpr ArgSpec args_list_notes[] = {{"workspace", integer, false}, {"project", text, true}, {"all", boolean, true}};
constexpr ArgSpec args_list_tasks[] = {{"workspace", integer, false}, {"project", text, true}, {"all", boolean, true}};
// Just what is required. value, track and volumes are optional because one list serves different
// values of what; which of them a given what needs is not stated here and has to be checked where
// the command runs.
constexpr ArgSpec args_player_do[] = {{"what", text, false}, {"value", number, true}, {"track", u32, true}, {"volumes", number_list, true}};
constexpr ArgSpec args_player_get[] = {{"name", text, false}};
// Here volumes is required, though player_do has it as optional, so the volumes are given at the
// moment of opening. startMs is a number and not an integer, and it must be sent even when
// playback begins at 0.
constexpr ArgSpec args_player_open[] = {{"file", text, false}, {"rect", four_i32, false}, {"volumes", number_list, false}, {"startMs", number, false}};
// The same type as rect in player_open, so one rectangle value fits both calls. Its four parts are
// signed, which lets a position be negative.
constexpr ArgSpec args_player_rect[] = {{"rect", four_i32, false}};
constexpr ArgSpec args_review_note_count[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_review_open[] = {{"workspace", integer, false}, {"doc", text, false}, {"path", text, false}};
constexpr ArgSpec args_review_peaks[] = {{"file", text, false}};
// There is no workspace here, unlike in review_open and review_note_count, which take it with doc
// and path. The notes are sent as one list of Entry records, and added is unsigned, so 0 fits and
// -1 does not.
constexpr ArgSpec args_review_save_notes[] = {{"doc", text, false}, {"path", text, false}, {"notes", record_list, false, "Entry"}, {"added", unsigned_integer, false}};
constexpr ArgSpec args_review_transcript[] = {{"file", text, false}, {"track", u32, false}, {"again", boolean, true}};
// The id stands outside the Note record and is optional, so a note without one can be saved;
// delete_note requires it. save_task follows the same pattern with a Task record.
constexpr ArgSpec args_save_note[] = {{"workspace", integer, false}, {"note", record, false, "Note"}, {"id", text, true}};
constexpr ArgSpec args_save_task[] = {{"workspace", integer, false}, {"task", record, false, "Task"}, {"id", text, true}};
constexpr ArgSpec args_transcript_for[] = {{"path", text, false}, {"sha256", text, true}, {"workspace", integer, true}, {"project", text, true}};
// The four entries of transcript_for plus an optional again. Arguments that pick a transcript
// there should pick the same one here, so keep the shared entries alike in both lists.
constexpr ArgSpec args_transcript_forget[] = {{"path", text, false}, {"sha256", text, true}, {"workspace", integer, true}, {"project", text, true}, {"again", boolean, true}};
// Takes the text itself and a name, with no folder or path among the arguments, so the call does
// not tell where the result is to be stored.
constexpr ArgSpec args_transcript_save_srt[] = {{"name", text, false}, {"text", text, false}};
// The type is unsigned, so a negative n does not fit, while 0 does. An upper limit cannot be
// written in this list and belongs where the number is used.
constexpr ArgSpec args_obs_action[] = {{"n", unsigned_integer, false}};
constexpr ArgSpec args_obs_key_name[] = {{"key", text, false}};
constexpr ArgSpec args_obs_pause_keys[] = {{"on", boolean, false}};
constexpr ArgSpec args_set_dock[] = {{"port", port, false}, {"newLink", boolean, false}};
// password and hotkey may be left out, so a call with enabled and port alone fits. Code that runs
// the command should keep an absent password distinct from an empty one, since the list allows
// both.
constexpr ArgSpec args_set_obs[] = {{"enabled", boolean, false}, {"port", port, false}, {"password", text, true}, {"hotkey", text, true}};
constexpr ArgSpec args_set_obs_keys[] = {{"keys", record_list, false, "Binding"}};
// start is the integer that names the stream's entry in the call, and it is required. file may be
// left out, so a call with start alone has to have a meaning of its own.
constexpr ArgSpec args_set_stream_video[] = {{"start", integer, false}, {"file", text, true}};
constexpr ArgSpec args_open_twitch_page[] = {{"url", text, false}};
constexpr ArgSpec args_restore_prefs[] = {{"backup", text, false}};

// One row per command, with {} for a command that takes no arguments. Names must be unique,
// because the lookup stops at the first match and a later row of the same name would not be found.
// The kind belongs to the command and not to its group: e2e_status is window_thread while its
// group's other rows are task. A row's name has to equal the one its handler is registered under,
// as check_in_project does in add_check_in_commands. Rows can be reordered without changing what a
// lookup finds, but a walk over the table sees the new order.
constexpr CommandSpec k_commands[] = {
    {"e2e_recovery_saved", CommandKind::dispatcher, "this part", {}},
    {"transcript_cancel_download", CommandKind::dispatcher, "this part", {}},
    {"transcript_remove_model", CommandKind::dispatcher, "this part", {}},
    {"app_info", CommandKind::window_thread, "application status", {}},
    {"account_status", CommandKind::window_thread, "application status", {}},
    {"set_autostart", CommandKind::window_thread, "application status", args_set_autostart},
    {"quit_demo", CommandKind::window_thread, "application status", {}},
    {"pick_folder", CommandKind::task, "application status", {}},
    {"set_server_url", CommandKind::task, "service address, sign-in and sign-out", args_set_server_url},
    {"sign_in_start", CommandKind::task, "service address, sign-in and sign-out", args_sign_in_start},
    {"sign_in_verify", CommandKind::task, "service address, sign-in and sign-out", args_sign_in_verify},
    {"sign_out", CommandKind::task, "service address, sign-in and sign-out", {}},
    {"list_workspaces", CommandKind::task, "workspaces and members", {}},
    {"create_workspace", CommandKind::task, "workspaces and members", args_create_workspace},
    {"join_workspace", CommandKind::task, "workspaces and members", args_join_workspace},
    {"list_members", CommandKind::task, "workspaces and members", args_list_members},
    {"move_to_workspace", CommandKind::task, "workspaces and members", args_move_to_workspace},
    {"list_workspace_shares", CommandKind::task, "workspace shares and catalog", args_list_workspace_shares},
    {"list_catalog", CommandKind::task, "workspace shares and catalog", args_list_catalog},
    {"connection_status", CommandKind::task, "connection status", {}},
    {"support_report", CommandKind::task, "support report", {}},
    {"e2e_allow_device", CommandKind::task, "end-to-end encryption", args_e2e_allow_device},
    {"e2e_allow_member", CommandKind::task, "end-to-end encryption", args_e2e_allow_member},
    {"e2e_deny_device", CommandKind::task, "end-to-end encryption", args_e2e_deny_device},
    {"e2e_new_recovery", CommandKind::task, "end-to-end encryption", {}},
    {"e2e_save_recovery", CommandKind::task, "end-to-end encryption", {}},
    {"e2e_start_over", CommandKind::task, "end-to-end encryption", {}},
    {"e2e_status", CommandKind::window_thread, "end-to-end encryption", {}},
    {"e2e_unlock", CommandKind::task, "end-to-end encryption", args_e2e_unlock},
    {"add_share", CommandKind::task, "shared folders", args_add_share},
    {"list_sends", CommandKind::task, "shared folders", {}},
    {"list_shares", CommandKind::task, "shared folders", {}},
    {"locate_share", CommandKind::task, "shared folders", args_locate_share},
    {"move_share", CommandKind::task, "shared folders", args_move_share},
    {"move_shared_folder", CommandKind::task, "shared folders", args_move_shared_folder},
    {"recheck_share", CommandKind::task, "shared folders", args_recheck_share},
    {"remove_share", CommandKind::task, "shared folders", args_remove_share},
    {"share_history", CommandKind::task, "shared folders", args_share_history},
    {"transfer_counts", CommandKind::task, "shared folders", {}},
    {"download_target", CommandKind::task, "downloads and places", args_download_target},
    {"downloads_folder", CommandKind::window_thread, "downloads and places", {}},
    {"forget_pull", CommandKind::window_thread, "downloads and places", args_forget_pull},
    {"list_drives", CommandKind::window_thread, "downloads and places", {}},
    {"list_pulls", CommandKind::window_thread, "downloads and places", {}},
    {"locate_folder", CommandKind::task, "downloads and places", args_locate_folder},
    {"open_folder", CommandKind::window_thread, "downloads and places", args_open_folder},
    {"pause_pull", CommandKind::window_thread, "downloads and places", args_pause_pull},
    {"resume_pull", CommandKind::window_thread, "downloads and places", args_resume_pull},
    {"set_downloads_folder", CommandKind::window_thread, "downloads and places", args_set_downloads_folder},
    {"start_pull", CommandKind::task, "downloads and places", args_start_pull},
    {"workspace_places", CommandKind::window_thread, "downloads and places", args_workspace_places},
    {"activity_feed", CommandKind::task, "workspace structure and activity", args_activity_feed},
    {"change_item", CommandKind::task, "workspace structure and activity", args_change_item},
    {"create_project", CommandKind::task, "workspace structure and activity", args_create_project},
    {"create_series", CommandKind::task, "workspace structure and activity", args_create_series},
    {"delete_item", CommandKind::task, "workspace structure and activity", args_delete_item},
    {"delete_preview", CommandKind::task, "workspace structure and activity", args_delete_preview},
    {"delete_workspace", CommandKind::task, "workspace structure and activity", args_delete_workspace},
    {"remove_member", CommandKind::task, "workspace structure and activity", args_remove_member},
    {"rename_workspace", CommandKind::task, "workspace structure and activity", args_rename_workspace},
    {"set_ui_order", CommandKind::window_thread, "workspace structure and activity", args_set_ui_order},
    {"ui_order", CommandKind::window_thread, "workspace structure and activity", {}},
    {"workspace_local_folders", CommandKind::task, "workspace structure and activity", args_workspace_local_folders},
    {"workspace_tree", CommandKind::task, "workspace structure and activity", args_workspace_tree},
    {"create_invite", CommandKind::task, "roles and permissions", args_create_invite},
    {"delete_role", CommandKind::task, "roles and permissions", args_delete_role},
    {"my_permissions", CommandKind::task, "roles and permissions", args_my_permissions},
    {"permissions", CommandKind::task, "roles and permissions", args_permissions},
    {"save_role", CommandKind::task, "roles and permissions", args_save_role},
    {"set_access", CommandKind::task, "roles and permissions", args_set_access},
    {"set_member_role", CommandKind::task, "roles and permissions", args_set_member_role},
    {"set_override", CommandKind::task, "roles and permissions", args_set_override},
    {"workspace_access", CommandKind::task, "roles and permissions", args_workspace_access},
    {"accept_email_invite", CommandKind::task, "account and people", args_accept_email_invite},
    {"account_delete_preview", CommandKind::task, "account and people", {}},
    {"cancel_invite", CommandKind::task, "account and people", args_cancel_invite},
    {"decline_email_invite", CommandKind::task, "account and people", args_decline_email_invite},
    {"delete_account", CommandKind::task, "account and people", args_delete_account},
    {"delete_send_code", CommandKind::task, "account and people", {}},
    {"invite_by_email", CommandKind::task, "account and people", args_invite_by_email},
    {"my_invites", CommandKind::task, "account and people", {}},
    {"people", CommandKind::task, "account and people", {}},
    {"sent_invites", CommandKind::task, "account and people", args_sent_invites},
    {"set_profile", CommandKind::task, "account and people", args_set_profile},
    {"sign_in_setup", CommandKind::task, "account and people", args_sign_in_setup},
    {"totp_confirm", CommandKind::task, "account and people", args_totp_confirm},
    {"totp_start", CommandKind::task, "account and people", args_totp_start},
    {"totp_status", CommandKind::task, "account and people", {}},
    {"open_in_resolve", CommandKind::task, "resolve files and installation", args_open_in_resolve},
    {"resolve_check", CommandKind::task, "resolve files and installation", args_resolve_check},
    {"resolve_library", CommandKind::window_thread, "resolve files and installation", {}},
    {"reveal_resolve_library", CommandKind::window_thread, "resolve files and installation", {}},
    {"check_in_project", CommandKind::task, "project check-out and versions", args_check_in_project},
    {"discard_project_changes", CommandKind::task, "project check-out and versions", args_discard_project_changes},
    {"give_back_project", CommandKind::task, "project check-out and versions", args_give_back_project},
    {"open_project", CommandKind::task, "project check-out and versions", args_open_project},
    {"pick_project_file", CommandKind::task, "project check-out and versions", {}},
    {"project_versions", CommandKind::task, "project check-out and versions", args_project_versions},
    {"send_version", CommandKind::task, "project check-out and versions", args_send_version},
    {"start_project", CommandKind::task, "project check-out and versions", args_start_project},
    {"take_project", CommandKind::task, "project check-out and versions", args_take_project},
    {"check_project_folder", CommandKind::task, "project folders", args_check_project_folder},
    {"keep_project_folder", CommandKind::task, "project folders", args_keep_project_folder},
    {"open_project_folder", CommandKind::task, "project folders", args_open_project_folder},
    {"project_folder", CommandKind::task, "project folders", args_project_folder},
    {"set_project_folder", CommandKind::task, "project folders", args_set_project_folder},
    {"share_added_files", CommandKind::task, "project folders", args_share_added_files},
    {"file_holders", CommandKind::task, "storage and offload", args_file_holders},
    {"leftovers", CommandKind::task, "storage and offload", {}},
    {"offload_check", CommandKind::task, "storage and offload", args_offload_check},
    {"offload_now", CommandKind::task, "storage and offload", args_offload_now},
    {"remove_leftover", CommandKind::task, "storage and offload", args_remove_leftover},
    {"storage", CommandKind::task, "storage and offload", {}},
    {"who_has", CommandKind::task, "storage and offload", args_who_has},
    {"ffmpeg_settings", CommandKind::window_thread, "media and previews", {}},
    {"open_asset", CommandKind::task, "media and previews", args_open_asset},
    {"preview_url", CommandKind::task, "media and previews", args_preview_url},
    {"review_cache_info", CommandKind::window_thread, "media and previews", {}},
    {"review_clear_cache", CommandKind::window_thread, "media and previews", {}},
    {"review_media_url", CommandKind::window_thread, "media and previews", args_review_media_url},
    {"review_prepare", CommandKind::window_thread, "media and previews", args_review_prepare},
    {"drag_assets", CommandKind::task, "asset library and explorer", args_drag_assets},
    {"install_artifact", CommandKind::task, "asset library and explorer", args_install_artifact},
    {"list_assets", CommandKind::task, "asset library and explorer", args_list_assets},
    {"reveal_asset", CommandKind::task, "asset library and explorer", args_reveal_asset},
    {"set_explorer", CommandKind::task, "asset library and explorer", args_set_explorer},
    {"set_tag", CommandKind::task, "asset library and explorer", args_set_tag},
    {"set_tags", CommandKind::task, "asset library and explorer", args_set_tags},
    {"delete_note", CommandKind::task, "review and notes", args_delete_note},
    {"delete_task", CommandKind::task, "review and notes", args_delete_task},
    {"export_markers", CommandKind::task, "review and notes", args_export_markers},
    {"list_notes", CommandKind::task, "review and notes", args_list_notes},
    {"list_tasks", CommandKind::task, "review and notes", args_list_tasks},
    {"player_available", CommandKind::window_thread, "review and notes", {}},
    {"player_close", CommandKind::window_thread, "review and notes", {}},
    {"player_do", CommandKind::window_thread, "review and notes", args_player_do},
    {"player_get", CommandKind::window_thread, "review and notes", args_player_get},
    {"player_open", CommandKind::window_thread, "review and notes", args_player_open},
    {"player_rect", CommandKind::window_thread, "review and notes", args_player_rect},
    {"review_note_count", CommandKind::task, "review and notes", args_review_note_count},
    {"review_notes", CommandKind::task, "review and notes", {}},
    {"review_open", CommandKind::task, "review and notes", args_review_open},
    {"review_others", CommandKind::task, "review and notes", {}},
    {"review_peaks", CommandKind::window_thread, "review and notes", args_review_peaks},
    {"review_save_notes", CommandKind::task, "review and notes", args_review_save_notes},
    {"review_session", CommandKind::window_thread, "review and notes", {}},
    {"review_transcript", CommandKind::window_thread, "review and notes", args_review_transcript},
    {"save_note", CommandKind::task, "review and notes", args_save_note},
    {"save_task", CommandKind::task, "review and notes", args_save_task},
    {"transcript_cache_info", CommandKind::window_thread, "transcripts", {}},
    {"transcript_clear_cache", CommandKind::window_thread, "transcripts", {}},
    {"transcript_download_model", CommandKind::task, "transcripts", {}},
    {"transcript_for", CommandKind::window_thread, "transcripts", args_transcript_for},
    {"transcript_forget", CommandKind::window_thread, "transcripts", args_transcript_forget},
    {"transcript_save_srt", CommandKind::task, "transcripts", args_transcript_save_srt},
    {"transcript_settings", CommandKind::window_thread, "transcripts", {}},
    {"flag_now", CommandKind::task, "obs link and dock", {}},
    {"obs_action", CommandKind::task, "obs link and dock", args_obs_action},
    {"obs_key_name", CommandKind::window_thread, "obs link and dock", args_obs_key_name},
    {"obs_pause_keys", CommandKind::window_thread, "obs link and dock", args_obs_pause_keys},
    {"obs_status", CommandKind::window_thread, "obs link and dock", {}},
    {"obs_streams", CommandKind::window_thread, "obs link and dock", {}},
    {"open_dock", CommandKind::window_thread, "obs link and dock", {}},
    {"set_dock", CommandKind::window_thread, "obs link and dock", args_set_dock},
    {"set_obs", CommandKind::window_thread, "obs link and dock", args_set_obs},
    {"set_obs_keys", CommandKind::window_thread, "obs link and dock", args_set_obs_keys},
    {"set_stream_video", CommandKind::task, "obs link and dock", args_set_stream_video},
    {"open_twitch_page", CommandKind::window_thread, "twitch clips", args_open_twitch_page},
    {"twitch_cancel", CommandKind::task, "twitch clips", {}},
    {"twitch_check_now", CommandKind::task, "twitch clips", {}},
    {"twitch_connect", CommandKind::task, "twitch clips", {}},
    {"twitch_disconnect", CommandKind::task, "twitch clips", {}},
    {"twitch_status", CommandKind::window_thread, "twitch clips", {}},
    {"check_updates_soon", CommandKind::window_thread, "preferences, appearance and updates", {}},
    {"export_prefs", CommandKind::task, "preferences, appearance and updates", {}},
    {"get_appearance", CommandKind::window_thread, "preferences, appearance and updates", {}},
    {"import_prefs", CommandKind::task, "preferences, appearance and updates", {}},
    {"install_update", CommandKind::task, "preferences, appearance and updates", {}},
    {"prefs_status", CommandKind::task, "preferences, appearance and updates", {}},
    {"restore_prefs", CommandKind::task, "preferences, appearance and updates", args_restore_prefs},
    {"update_status", CommandKind::window_thread, "preferences, appearance and updates", {}},
};

}  // namespace

// Hands out a view of the table itself, not a copy, with rows in the order written above. The
// length comes from the array, so an added row is included without a count to update.
std::span<const CommandSpec> command_table() { return k_commands; }

// Returns a pointer into the table, or null for an unknown name, so callers must test it before
// use and must not delete it. The length limits come from the rows: people has 6 characters and
// transcript_cancel_download has 26. A command with a shorter or longer name would stay unfindable
// until the limits are changed with it. For example, app_info has 8 characters, passes the length
// test and is found at the fourth row.
const CommandSpec* find_command(std::string_view name) {
  // Names are 6 to 26 characters; anything else cannot match and costs nothing more.
  if (name.size() < 6 || name.size() > 26) return nullptr;
  // Bound by reference on purpose: the address returned below has to be that of the table's own
  // row. With a copy per round, the pointer would dangle as soon as the function returned.
  for (const auto& spec : k_commands) {
    // Compares whole names and minds upper and lower case, so set_tag does not match the row
    // set_tags, and App_info finds nothing.
    if (spec.name == name) return &spec;
  }
  // Reached by a name of fitting length that no row has. The result is the same null as for a name
  // of the wrong length, so callers cannot tell the two cases apart.
  return nullptr;
}

// The results are string literals, so a view stays valid however long the caller keeps it. The
// texts describe the type alone; whether an argument is optional has to be read from its ArgSpec.
std::string_view arg_type_name(ArgType type) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a type that was added without a text here. The bare names work because of the using enum line
  // at the top.
  switch (type) {
    case integer: return "integer";
    case unsigned_integer: return "unsigned integer";
    // Kept apart from the plain unsigned integer above, so that the text shows the narrower range:
    // 4294967296 is one too many for this type.
    case u32: return "unsigned 32-bit";
    case port: return "port";
    case number: return "number";
    case text: return "text";
    case boolean: return "boolean";
    case text_list: return "list of texts";
    case text_pair_list: return "list of pairs of texts";
    case number_list: return "list of numbers";
    // One argument with four values, as in the rect of player_open, and not four arguments in a
    // row.
    case four_i32: return "four 32-bit integers";
    // Says just that a record is expected. Its type name, such as Scope or Note, is held in the
    // argument's ArgSpec, so a text that should name it has to add it from there.
    case record: return "record";
    case record_list: return "list of records";
  }
  // Reached by a value that matches none of the cases, such as a number cast to ArgType. Without
  // this line the function would run off its end for such a value, which is undefined behavior.
  return "unknown";
}

}  // namespace montaro::commands
