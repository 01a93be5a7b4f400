#pragma once
// How the program brings up its shared folders: the share service with the services that wait
// for the engine, and what the commands need of shares and of the engine.

#include "app/commands/core_services.hpp"
#include "app/core/app.hpp"

namespace montaro::startup {

// The share service as the program runs it. MONTARO_ENGINE_LISTEN ("127.0.0.1:0", say) sets
// where the engine accepts peers, for tests and development, and "none" leaves it no direct
// listener, so peers come through the relay; otherwise every local address.
void start_share_service(core::App& app);

// Re-announcing at sign-in and the engine's reachability for the connection status.
void add_share_command_services(core::App& app, commands::CoreServices& services);

}  // namespace montaro::startup
