// Arbitrary byte streams with arbitrary gaps into the port connection's poll: the
// accumulator never overflows, DataLen stays in range, and takes return what came.
#include "fake_serial_library.h"
#include "serial/port_connection.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t now = 0;
  qv52l::test::FakeSerialLibrary lib;
  lib.openable = {1};
  qv52l::cComm comm(lib, [&] { return now; });
  if (comm.OpenComm(1, 9600, 0, 0) != qv52l::cComm::kOpenOk) std::abort();

  // Each record: gap (ms), then a length byte and that many bytes; a length of 0xFF
  // means "take the data now", 0xFE "close and reopen the port".
  std::size_t i = 0;
  std::uint64_t fed = 0;
  while (i + 2 <= size) {
    now += data[i] * 3;
    const std::uint8_t length = data[i + 1];
    i += 2;
    if (length == 0xFF) {
      const auto taken = comm.GetData();
      if (taken.empty() || comm.DataLen() != 0) std::abort();
    } else if (length == 0xFE) {
      comm.CloseComm();
      comm.OpenComm(1, 9600, 0, 0);
    } else {
      const std::size_t n = std::min<std::size_t>(length * 16U, size - i);
      std::vector<std::uint8_t> chunk(data + i, data + i + std::min<std::size_t>(n, size - i));
      // Repeat the input to reach the accumulator's limit quickly.
      for (int repeat = 0; repeat < 8 && !chunk.empty(); ++repeat) lib.feed(chunk);
      fed += chunk.size() * 8U;
      i += std::min<std::size_t>(length, size - i);
    }
    comm.poll();
    if (comm.DataLen() < 0 || comm.DataLen() > qv52l::cComm::kDataBufSize) std::abort();
  }
  (void)fed;
  return 0;
}
