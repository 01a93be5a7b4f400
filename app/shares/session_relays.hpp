#pragma once
// The running engine's relays follow the session: an engine started signed out has none, since
// the relay asks for a session token, and gets them once the user signs in, without a restart.

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

// Hands the running engine the relays for the session now: those it started with, else the
// service's own, with the session's token. Blocking (settings reads): on the blocking pool. Does
// nothing without a running engine, or when its relays and token are already these.
void follow_session(core::AppState& state);

}  // namespace montaro::shares
