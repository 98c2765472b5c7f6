#pragma once

#include <QSerialPort>

namespace qv52l {

// Whether the device behind an open port has gone for good. QSerialPort says so with
// ResourceError when the system reports an I/O error, but a tty that was hung up (the
// other end of a pty closed, and on Linux also a USB adapter pulled) reads as end of
// file, which it reports as a plain ReadError while its read notifier keeps firing.
[[nodiscard]] bool serialDeviceGone(const QSerialPort& serial);

// Whether the open port's descriptor reports a hang-up or an error right now, whatever
// QSerialPort has said so far.
[[nodiscard]] bool serialLineHungUp(const QSerialPort& serial);

}  // namespace qv52l
