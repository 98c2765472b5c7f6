#pragma once

// A part of the module window driven without the window: the emulator on a pseudo-terminal
// pinned as COM1, a connection bar on a host widget for the part's dialogs, the window's
// line with prompts that record instead of showing boxes, and the status bar's last text.

#include "ui_test_support.h"

#include "emulator.h"
#include "serial/port_map.h"
#include "ui/module/connection_bar.h"
#include "ui/module/window_line.h"

#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

namespace qv52l::test {

struct WindowLineFixture {
  static constexpr int kWaitMs = 30000;

  // Starts the emulator and builds the line over it; false (with `error`) when the
  // emulator cannot start.
  bool start(const emu::EmulatorOptions& options, std::string* error) {
    emulator = std::make_unique<emu::Emulator>(options);
    if (!emulator->start(error)) return false;
    pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    prompts.messages = recorder.sink();
    bar = new ui::ConnectionBar(*ports, &host);
    line = std::make_unique<ui::WindowLine>(*bar, prompts);
    QObject::connect(line.get(), &ui::WindowLine::statusChanged, &host,
                     [this](const QString& text) { status = text; });
    host.show();
    return true;
  }

  // Opens the line at the bar's settings, then runs `then`; true once it is open.
  bool open(const std::function<void()>& then = {}) {
    bool opened = false;
    line->open([&opened, then] {
      opened = true;
      if (then) then();
    });
    return QTest::qWaitFor([&opened] { return opened; }, kWaitMs);
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  QWidget host;
  MessageRecorder recorder;
  ui::WindowPrompts prompts;
  ui::ConnectionBar* bar = nullptr;
  std::unique_ptr<ui::WindowLine> line;
  QString status;
};

}  // namespace qv52l::test
