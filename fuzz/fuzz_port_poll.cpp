// Arbitrary byte streams with arbitrary gaps, takes and reopens into the port
// connection's poll. The accumulator never overflows, and a take returns exactly the
// bytes that came, in order: every byte read from the port is either in the next take
// or counted as dropped because the accumulator was full.
#include "fake_serial_library.h"
#include "serial/port_connection.h"

#include <cstdlib>

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t now = 0;
  qv52l::test::FakeSerialLibrary lib;
  lib.openable = {1};
  qv52l::cComm comm(lib, [&] { return now; });
  check(comm.OpenComm(1, 9600, 0, 0) == qv52l::cComm::kOpenOk);

  std::vector<std::uint8_t> sent;  // every byte fed to the port, in order
  std::size_t readUpTo = 0;        // how much of `sent` the connection has read
  std::vector<std::uint8_t> expected;

  // Each record: gap (ms), then a length byte and that many bytes; a length of 0xFF
  // means "take the data now", 0xFE "close and reopen the port".
  std::size_t i = 0;
  while (i + 2 <= size) {
    now += data[i] * 3;
    const std::uint8_t length = data[i + 1];
    i += 2;
    if (length == 0xFF) {
      const auto taken = comm.GetData();
      // With nothing received a take still returns one (stale) byte.
      check(expected.empty() ? taken.size() == 1 : taken == expected);
      check(comm.DataLen() == 0);
      expected.clear();
    } else if (length == 0xFE) {
      comm.CloseComm();
      comm.OpenComm(1, 9600, 0, 0);
    } else {
      const std::size_t n = std::min<std::size_t>(length, size - i);
      const std::vector<std::uint8_t> chunk(data + i, data + i + n);
      // Repeat the input to reach the accumulator's limit quickly.
      for (int repeat = 0; repeat < 16 && !chunk.empty(); ++repeat) {
        lib.feed(chunk);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
      }
      i += n;
    }

    const auto lenBefore = static_cast<std::size_t>(comm.DataLen());
    const auto droppedBefore = comm.droppedBytes();
    comm.poll();
    const std::size_t read = sent.size() - lib.pendingBytes() - readUpTo;
    const auto kept = static_cast<std::size_t>(comm.DataLen()) - lenBefore;
    check(kept <= read);
    check(comm.droppedBytes() - droppedBefore == read - kept);
    // Only a full accumulator drops anything.
    check(kept == read || comm.DataLen() == qv52l::cComm::kDataBufSize);
    const auto first = sent.begin() + static_cast<std::ptrdiff_t>(readUpTo);
    expected.insert(expected.end(), first, first + static_cast<std::ptrdiff_t>(kept));
    readUpTo += read;
    check(comm.DataLen() >= 0 && comm.DataLen() <= qv52l::cComm::kDataBufSize);
  }
  return 0;
}
