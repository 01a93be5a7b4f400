// Running a flag button, by index, from the page, a key or a link.

#include "app/core/app.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/flag_sentence.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/press_failure.hpp"

namespace montaro::obs {

boost::asio::awaitable<Sentence> run_binding(core::App& app, std::uint32_t index) {
  // Read fresh each time, so a change saved in the settings applies to the next press.
  const std::vector<Binding> buttons = load_bindings(*app.state());
  if (index >= buttons.size()) {
    co_return refusal("There's no such button. Check Settings › Recording.");
  }
  Binding button = buttons[index];
  if (button.action == "undo") co_return co_await undo_flag(app);
  co_return co_await add_flag(app, std::move(button.label), std::move(button.color), std::nullopt);
}

boost::asio::awaitable<void> on_hotkey(core::App& app, std::uint32_t index) {
  auto done = co_await run_binding(app, index);
  // A key press has no page to show its failure, so the activity log does.
  if (!done) log_press_failure(*app.state(), done.error());
}

}  // namespace montaro::obs
