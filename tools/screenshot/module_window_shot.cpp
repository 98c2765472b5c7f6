// Renders the module window for the README: the emulator (drifting temperatures) on a
// pinned pty, the whole module read, a few minutes of trend, a verified write and the
// plot's cursor. The minutes before the live cycles are fed into the plot and the table
// as they would have arrived, so the picture needs no real minutes of waiting.
//   qv52l-module-shot OUTPUT.png [--minutes N]

#include "emulator.h"
#include "serial/port_map.h"
#include "serial/user_settings.h"
#include "session/settings_table.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/module_window.h"
#include "ui/module/trend_plot.h"

#include <QApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

int main(int argc, char* argv[]) {
  QTemporaryDir configHome;
  qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv52l-module-shot OUTPUT.png [--minutes N]\n");
    return 2;
  }
  int minutes = 6;
  for (int i = 2; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
  }

  emu::EmulatorOptions options;
  options.drift = true;
  emu::Emulator emulator(options);
  std::string error;
  if (!emulator.start(&error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 1;
  }
  {
    const auto settings = userSettings();
    settings->setValue(QStringLiteral("Ports/AutoNumber"), false);
    settings->setValue(QStringLiteral("Ports/COM1"), QString::fromStdString(emulator.portPath()));
    settings->setValue(QStringLiteral("Config/ComPort"), QStringLiteral("1"));
    settings->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("5"));
    settings->sync();
  }

  PortMap ports = PortMap::fromUserSettings();
  ui::ModuleWindow window(ports);
  window.setMessageSink([](const UserMessage& message) {
    std::fprintf(stderr, "message: %s\n", qPrintable(message.text));
  });
  window.resize(1180, 1000);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  QSignalSpy done(&window, &ui::ModuleWindow::operationDone);
  window.connectPort();  // reads the whole module
  if (!done.wait(10000)) return 1;

  // One edit written and verified, one waiting to be written.
  ui::ChannelTableModel& model = *window.model();
  model.setData(model.index(2, ui::ChannelTableModel::K), QStringLiteral("1012"), Qt::EditRole);
  window.writeChanges();
  if (!done.wait(10000)) return 1;

  // The minutes before now, one sample a second, wandering around what the module reads.
  const session::Setting& temperature = *session::findSetting("temperature");
  std::array<double, 16> base{};
  for (int ch = 0; ch < 16; ++ch) {
    const QJsonValue value = session::toJson(temperature, emulator.reg(0x0028 + ch));
    base[static_cast<std::size_t>(ch)] = value.isDouble() ? value.toDouble() : 0;
  }
  window.intervalBox->setValue(1.0);
  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  const int seconds = minutes * 60;
  window.plot()->setPaused(true);
  for (int s = -seconds; s < 0; ++s) {
    std::array<std::optional<double>, 16> values{};
    std::array<std::optional<std::uint16_t>, 16> raw{};
    for (int ch = 0; ch < 16; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      if (emulator.reg(0x0028 + ch) == 0xF800) continue;
      const double value =
          std::round((base[i] + 0.8 * std::sin((s + ch * 40) / (45.0 + ch * 6.0))) * 10.0) / 10.0;
      values[i] = value;
      raw[i] = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 10)));
    }
    window.plot()->addSample(now + s * 1000.0, values);
    model.takeTemperatures(raw);
  }
  window.plot()->setPaused(false);
  window.plot()->refresh();
  model.setData(model.index(5, ui::ChannelTableModel::Offset), QStringLiteral("0.3"), Qt::EditRole);
  window.plot()->showCursorAt(now - seconds * 1000.0 * 0.45);
  QTest::qWait(300);

  const QImage image = window.grab().toImage();
  if (!image.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "wrote %s (%dx%d)\n", argv[1], image.width(), image.height());
  return 0;
}
