#include "app/core/event_names.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/core/event_sink.hpp"

namespace montaro::core {
namespace {

struct Recorder final : EventSink {
  using EventSink::emit;
  base::Status emit(std::string_view name, std::string_view payload_json) override {
    sent.emplace_back(name, payload_json);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

// Lower-case words joined by single hyphens; the window shell's own events carry "shell:window.".
bool well_formed(std::string_view name) {
  constexpr std::string_view shell_prefix = "shell:window.";
  if (name.starts_with(shell_prefix)) name.remove_prefix(shell_prefix.size());
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  char previous = 0;
  for (char c : name) {
    bool letter = c >= 'a' && c <= 'z';
    if (!letter && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  return true;
}

// By position, so that the lookup must find this very entry: a name listed twice fails here.
class EveryEventName : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryEventName, IsWellFormedFoundAndPassesTheSinkUnchanged) {
  const EventName& event = k_event_names[GetParam()];
  EXPECT_TRUE(well_formed(event.name)) << event.name;
  EXPECT_FALSE(event.sender.empty()) << event.name;
  EXPECT_EQ(find_event_name(event.name), &event) << event.name;
  check_event_name(event.name);  // never fires for a name of the table
  Recorder sink;
  ASSERT_TRUE(sink.emit(event.name, "null").ok());
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].first, event.name);
  EXPECT_EQ(sink.sent[0].second, "null");
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEventName,
                         ::testing::Range<std::size_t>(0, std::size(k_event_names)),
                         [](const ::testing::TestParamInfo<std::size_t>& entry) {
                           std::string name;
                           for (char c : k_event_names[entry.param].name) {
                             name += c >= 'a' && c <= 'z' ? c : '_';
                           }
                           return name;
                         });

TEST(EventNames, NamesTheCoreSendsTodayAreMarkedEmitted) {
  // The literals passed to emit() across the core; a new one needs its entry marked as sent.
  for (std::string_view name : {"account-changed", "keys-changed", "activity-changed",
                                "transcripts-changed", "first-close", "shares-changed",
                                "access-changed", "server-changed", "people-changed",
                                "thumbs-changed"}) {
    const EventName* event = find_event_name(name);
    ASSERT_NE(event, nullptr) << name;
    EXPECT_EQ(event->state, EventState::emitted) << name;
  }
}

TEST(EventNames, MatchOnlyTheWholeNameExactly) {
  static_assert(is_event_name("pull-event"));
  static_assert(!is_event_name("pull-events"));
  for (std::string_view near : {"", "pull", "pull-even", "pull-event ", " pull-event", "Pull-event",
                                "pull_event", "pullevent", "pull-event\n", "window.resized",
                                "shell:window.resized.x"}) {
    EXPECT_FALSE(is_event_name(near)) << '"' << near << '"';
    EXPECT_EQ(find_event_name(near), nullptr);
  }
}

#ifdef NDEBUG
constexpr bool k_checked = false;
#else
constexpr bool k_checked = true;
#endif

TEST(EventSinkDeathTest, AnUnknownNameWrittenInPlaceStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Recorder sink;
  EXPECT_DEBUG_DEATH((void)sink.emit("acount-changed", "null"), "event_names.hpp");
  // A release build checks nothing and sends the event as given; a debug build died in a child.
  EXPECT_EQ(sink.sent.size(), k_checked ? 0u : 1u);
}

}  // namespace
}  // namespace montaro::core
