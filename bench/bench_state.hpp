/*
 * Opens the database and wires it, a secret protector keyed from a file in the same folder, and a
 * discarding event sink into one shared AppState.
 */
#pragma once
// An application state over a fresh database in the bench's folder, telling nobody of its events.

#include <memory>
#include <string>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/core/event_sink.hpp"
#include "app/core/secrets.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {

class NoEvents final : public core::EventSink {
 public:
  // Answers success, so code that emits an event carries on as if it had been delivered.
  base::Status emit(std::string_view, std::string_view) override { return {}; }
};

inline std::shared_ptr<core::AppState> bench_state(const fs::path& folder) {
  // A failed open ends the process through die, so the value moved out below exists.
  auto db = core::open_database(folder / "montaro.db");
  if (!db) die(db.error().full_text());
  auto protector =
      std::make_shared<core::SecretProtector>(std::make_unique<core::FileKeyStore>(folder / "key"));
  return std::make_shared<core::AppState>(folder, std::string(64, 'a'), std::nullopt,
                                          core::Database{std::move(db).value(), protector},
                                          std::make_shared<NoEvents>());
}

}  // namespace montaro::bench
