/*
 * Converts between bit rates and baud codes, where a code is a rate's position in BaudTable and
 * each entry's text is parsed to its number.
 */
#include "serial/line_codes.h"

#include <charconv>

namespace qv52l::Global {

int BaudToCode(std::int64_t baudrate) {
  for (int code = 0; code < static_cast<int>(BaudTable.size()); ++code) {
    if (CodeToBaud(code) == baudrate) return code;
  }
  return -1;
}

int CodeToBaud(int code) {
  if (code < 0 || code >= static_cast<int>(BaudTable.size())) return 0;
  const auto text = BaudTable[static_cast<std::size_t>(code)];
  int rate = 0;
  // A parse failure leaves rate at 0, the same result as an out-of-range code.
  std::from_chars(text.data(), text.data() + text.size(), rate);
  return rate;
}

}  // namespace qv52l::Global
