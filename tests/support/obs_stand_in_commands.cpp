/*
 * Turns one line of text into a command, or into a sentence saying what is wrong with it. The line
 * is cut at its first space, the first part is looked up in a table, and the kind of argument
 * found there decides how the rest is checked and which field of the command it fills. Small
 * helpers read the numbers and the fixed words, and each reports failure as an empty optional that
 * the caller turns into the sentence. Nothing is kept between calls, so the same line always reads
 * the same way.
 */
#include "tests/support/obs_stand_in_commands.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace montaro::test {

namespace {

// How the rest of a line is checked. Several commands share a kind, so a new command often needs
// just a table row, while a new kind also needs a case in read_obs_command.
enum class Argument {
  none,
  text,        // the rest of the line, not empty
  millis,      // a whole number of milliseconds, 0 or more
  close_code,  // optional: a close code a WebSocket may send
  count,       // a whole number, 1 or more
  answering,
  greeting,
};

// The name is matched exactly, with case: "Quit" finds no row.
struct CommandRow {
  std::string_view name;
  ObsVerb verb;
  Argument argument;
};

// Names must be unique, since the search stops at the first match.
constexpr CommandRow k_commands[] = {
    {"start_recording", ObsVerb::start_recording, Argument::text},
    {"split_recording", ObsVerb::split_recording, Argument::text},
    {"stop_recording", ObsVerb::stop_recording, Argument::text},
    {"start_streaming", ObsVerb::start_streaming, Argument::none},
    {"stop_streaming", ObsVerb::stop_streaming, Argument::none},
    {"set_duration", ObsVerb::set_duration, Argument::millis},
    {"set_version", ObsVerb::set_version, Argument::text},
    {"set_answering", ObsVerb::set_answering, Argument::answering},
    {"release_held", ObsVerb::release_held, Argument::none},
    {"set_greeting", ObsVerb::set_greeting, Argument::greeting},
    {"close_all", ObsVerb::close_all, Argument::close_code},
    {"chapters", ObsVerb::chapters, Argument::none},
    {"requests", ObsVerb::requests, Argument::none},
    {"wait_identified", ObsVerb::wait_identified, Argument::count},
    {"wait_requests", ObsVerb::wait_requests, Argument::count},
    {"quit", ObsVerb::quit, Argument::none},
};

// The words here are repeated in the refusal sentence of read_obs_command, so the two must change
// together.
constexpr std::pair<std::string_view, ObsAnswering> k_answerings[] = {
    {"at_once", ObsAnswering::at_once},
    {"held", ObsAnswering::held},
    {"missing", ObsAnswering::missing},
};

constexpr std::pair<std::string_view, ObsGreeting> k_greetings[] = {
    {"hello", ObsGreeting::hello},
    {"silent", ObsGreeting::silent},
    {"close_after_identify", ObsGreeting::close_after_identify},
    {"flood", ObsGreeting::flood},
};

// Taking the table as an array reference lets the compiler deduce both its length and the enum, so
// the same search serves both tables. An empty word matches no row.
template <typename T, std::size_t N>
std::optional<T> choice(const std::pair<std::string_view, T> (&choices)[N], std::string_view word) {
  for (const auto& [name, value] : choices) {
    if (name == word) return value;
  }
  return std::nullopt;
}

// The whole text must be the number. "1.5" stops at the point and is refused, an empty text has no
// digits, and "99999999999999999999" overflows 64 bits and comes back as an error. A leading minus
// is read, so callers check the range themselves.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The codes a close frame may carry: the defined ones below 1012 but the reserved, and the
// registered and private ranges.
bool sendable_close_code(std::int64_t code) {
  // 1004, 1005 and 1006 lie inside the first range but are left out, so 1003 and 1007 pass and
  // 1005 doesn't.
  return (code >= 1000 && code <= 1011 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

std::variant<ObsCommand, std::string> read_obs_command(std::string_view line) {
  // Drops the carriage return of a line ended by CR LF. Left on, it would become part of a path or
  // make "quit" unknown.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto space = line.find(' ');
  // Without a space `find` gives npos, and the name is then the whole line.
  const std::string_view name = line.substr(0, space);
  // Only the first space separates, so "/videos/a b.mkv" stays whole. A trailing space with
  // nothing after it counts as no argument.
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  const auto row = std::find_if(std::begin(k_commands), std::end(k_commands),
                                [&](const CommandRow& r) { return r.name == name; });
  if (row == std::end(k_commands)) return "There is no command \"" + std::string(name) + "\".";
  ObsCommand command;
  command.verb = row->verb;
  const std::string what(name);
  switch (row->argument) {
    case Argument::none:
      if (!rest.empty()) return what + " takes nothing after it.";
      break;
    case Argument::text:
      if (rest.empty()) return what + " needs a text after it.";
      // Copied into the command, because `rest` is only a view of the caller's line.
      command.text = rest;
      break;
    case Argument::millis: {
      auto ms = whole_number(rest);
      if (!ms || *ms < 0) return what + " needs a whole number of milliseconds, 0 or more.";
      command.number = *ms;
      break;
    }
    case Argument::close_code: {
      // The default for a bare "close_all". It is set before the early `break`, so a close without
      // a code is a normal one.
      command.number = 1000;
      if (rest.empty()) break;
      auto code = whole_number(rest);
      if (!code || !sendable_close_code(*code)) {
        return what + " needs a close code a WebSocket may send (1000-1011 or 3000-4999).";
      }
      command.number = *code;
      break;
    }
    case Argument::count: {
      auto count = whole_number(rest);
      // The upper limit keeps the number within an int, to which the count is later cast.
      if (!count || *count < 1 || *count > 1'000'000) return what + " needs a count, 1 or more.";
      command.number = *count;
      break;
    }
    case Argument::answering: {
      auto how = choice(k_answerings, rest);
      if (!how) return what + " needs at_once, held or missing.";
      command.answering = *how;
      break;
    }
    case Argument::greeting: {
      auto how = choice(k_greetings, rest);
      if (!how) return what + " needs hello, silent, close_after_identify or flood.";
      command.greeting = *how;
      break;
    }
  }
  return command;
}

}  // namespace montaro::test
