#pragma once

// The window's request path without the window (serial library, port connection,
// command channel with real timers) and the module emulator on a pinned pty.
// Header-only: used by integration tests that link the emulator.

#include "emulator.h"
#include "protocol/command_channel.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "serial/user_settings.h"

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv52l::test {

inline constexpr int kRigPort = 1;
inline constexpr int kRigWaitMs = 10000;

// Pins COM<kRigPort> to `path` and switches automatic numbering off, so that nothing
// but the pty can be opened.
inline void pinPort(const std::string& path) {
  const auto settings = userSettings();
  settings->remove(QStringLiteral("Ports"));
  settings->setValue(QStringLiteral("Ports/AutoNumber"), false);
  settings->setValue(QStringLiteral("Ports/COM%1").arg(kRigPort), QString::fromStdString(path));
  settings->sync();
}

inline std::unique_ptr<emu::Emulator> startEmulator(emu::EmulatorOptions options = {}) {
  options.verbose = options.verbose || qEnvironmentVariableIsSet("QV52L_EMU_VERBOSE");
  auto emulator = std::make_unique<emu::Emulator>(options);
  std::string error;
  if (!emulator->start(&error)) {
    qWarning("emulator: %s", error.c_str());
    return nullptr;
  }
  return emulator;
}

struct Spine {
  QtSerialLibrary library;
  cComm comm{library, steadyTickSource()};
  QTimer timerPCComm;
  QStringList monitor;
  std::vector<UserMessage> messages;
  std::vector<std::pair<std::int32_t, Bytes>> decoded;
  CommandChannel channel{comm, [this](const QString& text) { monitor.append(text); },
                         [this](const UserMessage& m) { messages.push_back(m); }};

  Spine() {
    comm.InitObject(&timerPCComm);
    channel.AllowMonitor = true;
    channel.setDecoder(
        [this](std::int32_t kind, const Bytes& reply) { decoded.emplace_back(kind, reply); });
    QObject::connect(&comm, &cComm::OnComm, &channel, &CommandChannel::onComm);
  }

  // Sends and waits until the reply has been taken and logged.
  bool request(std::int32_t kind, std::string_view text) {
    const auto before = monitor.size();
    channel.ReplyKind = kind;
    channel.SendHexCommand(text);
    return QTest::qWaitFor([&] { return monitor.size() >= before + 2; }, kRigWaitMs);
  }
};

}  // namespace qv52l::test
