// Arbitrary text through the hex parser: it must never crash, and whatever it accepts
// must print back to a text that parses to the same bytes.
#include "protocol/frame_codec.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view delimiters[] = {" ", ",", "  ", ""};
  const auto delimiter = delimiters[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto bytes = qv52l::GetByteArrForHexString(text, delimiter);
  if (!bytes) return 0;
  const std::string printed = qv52l::GetHEXString(*bytes);
  const auto again = qv52l::GetByteArrForHexString(printed, " ");
  if (!again || *again != *bytes) std::abort();
  if (auto frame = qv52l::buildFrame(printed)) {
    if (!qv52l::CheckCRC(*frame, static_cast<std::int16_t>(frame->size()))) std::abort();
  }
  return 0;
}
