// Arbitrary bytes as a reply, taken through the command channel's validation and then
// through the decoding of every reply kind (the reset's included). When the first input
// byte is odd a valid CRC is appended so that the decoders see the bytes too.
#include "device/decoders.h"
#include "protocol/command_channel.h"

#include <array>

namespace {

class OneReply : public qv52l::PortLink {
 public:
  qv52l::Bytes reply;
  [[nodiscard]] bool portOpen() const override { return true; }
  void sendData(const qv52l::Bytes&) override {}
  qv52l::Bytes getData() override { return reply.empty() ? qv52l::Bytes{0} : reply; }
};

constexpr std::array<std::int32_t, 18> kKinds = {-1, 0,  2,  3,  4,  5,  6,  7, 8,
                                                 9,  10, 20, 21, 30, 50, 51, 1, 99};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 20480) return 0;
  OneReply link;
  link.reply.assign(data + 1, data + size);
  if ((data[0] & 1U) != 0 && link.reply.size() < 30000) {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    qv52l::GetCRC(link.reply, static_cast<std::int16_t>(link.reply.size()), low, high);
    link.reply.push_back(low);
    link.reply.push_back(high);
  }
  int shown = 0;
  qv52l::CommandChannel channel(link, [&](const QString&) { ++shown; }, {});
  channel.AllowMonitor = true;
  channel.setDecoder([](std::int32_t kind, const qv52l::Bytes& reply) {
    (void)qv52l::device::decodeReply(kind, reply);
  });
  for (const auto kind : kKinds) {
    channel.ReplyKind = kind;
    channel.ParseReply();
    (void)qv52l::device::decodeReply(kind, link.reply);
  }
  return 0;
}
