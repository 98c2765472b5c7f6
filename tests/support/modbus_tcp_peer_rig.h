#pragma once

// A Modbus TCP server none of us wrote (modbus_tcp_peer.py on pymodbus), serving the
// registers of a QV52-L on a free loopback port. Header-only; uses the emulator's
// register contents, so its users link the emulator.

#include "module_registers.h"
#include "peer_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <vector>

namespace qv52l::test {

class ModbusTcpPeer : public ListeningPeer {
 public:
  using Registers = std::map<int, std::uint16_t>;

  // Every readable register of a module at power-up at station 1, as the emulator
  // starts it (its ID: emu::powerUpId(1)).
  static Registers moduleRegisters() {
    std::vector<std::uint16_t> file(emu::kRegisterSpan);
    emu::fillPowerUpValues(file, 1, emu::powerUpId(1));
    Registers registers;
    for (int address = 0; address < emu::kRegisterSpan; ++address) {
      if (emu::isReadable(address)) registers[address] = file[static_cast<std::size_t>(address)];
    }
    return registers;
  }

  // Serves `registers` to unit ids 1 and 0; false, with the reason in output(), when
  // the server did not come up (python3-pymodbus missing, ...).
  bool start(const Registers& registers = moduleRegisters()) {
    registers_ = registers;
    QJsonObject values;
    for (const auto& [address, value] : registers) values[QString::number(address)] = value;
    const QString file = dir_.filePath(QStringLiteral("registers.json"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(values).toJson(QJsonDocument::Compact)) < 0) {
      return false;
    }
    out.close();
    static const QRegularExpression listening(
        QStringLiteral(R"(Modbus TCP on 127\.0\.0\.1:(\d+))"));
    // Debian's interpreter, where python3-pymodbus lives, whatever python3 comes first
    // on the PATH.
    return startListening(
        QStringLiteral("/usr/bin/python3"),
        {QCoreApplication::applicationDirPath() + QStringLiteral("/modbus_tcp_peer.py"),
         QStringLiteral("--registers"), file},
        listening);
  }

  [[nodiscard]] const Registers& registers() const { return registers_; }

 private:
  QTemporaryDir dir_;
  Registers registers_;
};

}  // namespace qv52l::test
