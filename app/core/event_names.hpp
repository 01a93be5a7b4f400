#pragma once
// Every named event the page's windows can hear, declared once: its name, whether anything sends
// it yet, and the part of the program that sends it (or will). The event sink checks the names it
// is given against this table in debug builds, and the page's test compares its own list of event
// names with it (`dump_commands --events` writes it out).

#include <cstdint>
#include <string_view>

namespace montaro::core {

enum class EventState : std::uint8_t {
  emitted,  // some code sends it today
  not_yet,  // the page listens for it already; its sender isn't built yet
};

struct EventName {
  std::string_view name;
  EventState state;
  std::string_view sender;  // the part of the program that sends it, or will
};

inline constexpr EventName k_event_names[] = {
    // Signed in or out, the service address changed, or the service ended the session.
    {"account-changed", EventState::emitted, "application core"},
    // Someone's profile name or picture changed.
    {"people-changed", EventState::emitted, "account and people"},
    // Who may see what changed: access, people, structure or shares.
    {"access-changed", EventState::emitted, "roles and permissions"},
    // A key upkeep round ended.
    {"keys-changed", EventState::emitted, "end-to-end encryption"},
    // A shared folder, place, project folder or offload changed.
    {"shares-changed", EventState::emitted, "shared folders"},
    // The download list changed.
    {"pulls-changed", EventState::emitted, "downloads and places"},
    // One step of a running download, with the transfer engine's report.
    {"pull-event", EventState::emitted, "downloads and places"},
    // A row was added to the activity log.
    {"activity-changed", EventState::emitted, "workspace structure and activity"},
    // Thumbnails of other PCs' files arrived in the thumbnail cache.
    {"thumbs-changed", EventState::emitted, "media and previews"},
    // A project's versions or check-out changed.
    {"versions-changed", EventState::not_yet, "project check-out and versions"},
    // The review window was pointed at a clip.
    {"review-changed", EventState::not_yet, "review and notes"},
    // The player's time, pause, duration, speed or readiness changed.
    {"player-state", EventState::not_yet, "review and notes"},
    // One transcript made progress or finished; the payload is its media key.
    {"transcript-changed", EventState::emitted, "transcripts"},
    // The speech model download moved on or ended, or transcripts were deleted.
    {"transcripts-changed", EventState::emitted, "transcripts"},
    // The OBS link, its flags, key bindings or the dock changed.
    {"obs-changed", EventState::not_yet, "obs link and dock"},
    // The Twitch link or its clips changed.
    {"twitch-changed", EventState::not_yet, "twitch clips"},
    // The update found by the checker changed.
    {"update-changed", EventState::emitted, "preferences, appearance and updates"},
    // The service's change feed reported changed workspaces or the user's own data.
    {"server-changed", EventState::emitted, "workspace structure and activity"},
    // The main window was closed for the first time and stays in the tray.
    {"first-close", EventState::emitted, "application core"},
    // A window's inner size or maximised state changed.
    {"shell:window.resized", EventState::emitted, "window shell"},
};

// Exact, case-sensitive match of the whole name; null when there is none.
constexpr const EventName* find_event_name(std::string_view name) {
  for (const EventName& event : k_event_names) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

constexpr bool is_event_name(std::string_view name) { return find_event_name(name) != nullptr; }

}  // namespace montaro::core
