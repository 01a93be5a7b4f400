// One text message from whatever holds OBS's port, as the link's reader takes it: whatever the
// bytes, it is skipped or read into its kind and fields, every failed response reads as one,
// and a request carrying the value as its data reads back with that same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/obs/obs_messages.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::obs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ReadResult<ObsMessage> message = read_obs_text(text);
  if (!message) return 0;
  switch (message->op) {
    case ObsOp::hello: {
      auto challenge = hello_challenge(message->d);
      if (!challenge) {
        FUZZ_CHECK(challenge.error().message() == "no challenge" ||
                   challenge.error().message() == "no salt");
      }
      break;
    }
    case ObsOp::event: {
      ObsEvent event = obs_event_of(message->d);
      if (!message->d.is_object() || !message->d.find("eventData"))
        FUZZ_CHECK(event.data.is_null());
      break;
    }
    case ObsOp::response: {
      (void)response_id(message->d);
      auto outcome = response_outcome("GetVersion", message->d);
      if (!outcome) FUZZ_CHECK(outcome.error().message().starts_with("GetVersion failed: code "));
      break;
    }
    case ObsOp::identified:
    case ObsOp::other:
      break;
  }
  json::ReadResult<json::Value> whole = json::parse(request_text("T", "1", message->d));
  FUZZ_CHECK(whole.ok());
  const json::Value* d = whole->find("d");
  FUZZ_CHECK(d && d->find("requestData") && *d->find("requestData") == message->d);
  return 0;
}
