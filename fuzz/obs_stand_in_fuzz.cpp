// What the stand-in OBS reads from a client, as one text message: the Identify check never
// throws and refuses with one of OBS's close codes, and a Request's answer always carries a
// status and the request's own id. The same bytes as a line of the stand-in program's command
// interface: read into a command or a sentence, never a throw.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "tests/support/obs_stand_in.hpp"
#include "tests/support/obs_stand_in_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = montaro::test::read_obs_command(text);
  if (auto* error = std::get_if<std::string>(&command)) FUZZ_CHECK(!error->empty());
  for (std::string_view password : {std::string_view(), std::string_view("pw")}) {
    auto refusal = montaro::test::obs_identify_refusal(text, password, "c2FsdA==", "Y2hhbGxlbmdl");
    FUZZ_CHECK(!refusal ||
               (*refusal >= 4002 && *refusal <= 4010 && *refusal != 4005 && *refusal != 4008));
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return 0;
  const nlohmann::json request =
      message.is_object() && message.contains("d") ? message["d"] : message;
  for (bool recording : {false, true}) {
    montaro::test::ObsOutputs outputs;
    outputs.recording = recording;
    std::optional<std::string> chapter;
    nlohmann::json answer = montaro::test::obs_stand_in_answer(request, outputs, chapter);
    FUZZ_CHECK(answer.is_object() && answer.contains("requestStatus"));
    FUZZ_CHECK(answer["requestStatus"]["result"].is_boolean());
    if (request.is_object() && request.contains("requestId")) {
      FUZZ_CHECK(answer["requestId"] == request["requestId"]);
    }
  }
  return 0;
}
