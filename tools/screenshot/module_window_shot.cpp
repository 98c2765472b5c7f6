// Renders the module window for the README: the emulator (drifting temperatures) on a
// pinned pty, the whole module read, a few minutes of trend, a verified write and the
// plot's cursor. The minutes before the live cycles are fed into the plot and the table
// as they would have arrived, so the picture needs no real minutes of waiting.
// With --bus: a cabinet of modules on one line (two of them at one address), swept, all
// backed up, the line diagnosed (the module at station 5 slow for it), and monitored
// together.
//   qv52l-module-shot OUTPUT.png [--minutes N] [--bus]

#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/settings_table.h"
#include "shot_support.h"
#include "ui/file_dialogs.h"
#include "ui/module/bus_panel.h"
#include "ui/module/bus_work.h"
#include "ui/module/channel_table.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/module_window.h"
#include "ui/module/trend_plot.h"

#include <QApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

namespace {

// A temperature wandering at second `s` of the history, and at `base` by now (s = 0), where
// the live cycles go on.
double wandering(double base, int s, int channel) {
  const double period = 45.0 + channel * 6.0;
  const double swing = std::sin((s + channel * 40) / period) - std::sin(channel * 40 / period);
  return std::round((base + 0.8 * swing) * 10.0) / 10.0;
}

bool save(QWidget& window, const char* path) {
  const QImage image = window.grab().toImage();
  if (!image.save(QString::fromLocal8Bit(path))) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  std::fprintf(stderr, "wrote %s (%dx%d)\n", path, image.width(), image.height());
  return true;
}

// The bus panel at work: stations 1, 2, 3 and 5, and a new module that also answers at 1.
int busShot(ui::ModuleWindow& window, emu::Emulator& emulator, const char* path, int minutes) {
  QSignalSpy done(&window, &ui::ModuleWindow::operationDone);
  ui::BusPanel& bus = *window.busPanel();
  bus.stationsEdit->setText(QStringLiteral("1-8"));
  window.busWork()->sweep();
  if (!done.wait(30000)) return 1;
  bus.list->selectRow(bus.rowOf(2));  // shows station 2 in the table and the card
  if (!done.wait(10000)) return 1;
  QTemporaryDir folder;
  ui::FileDialogs dialogs;
  dialogs.openFolder = [&folder](QWidget*, const QString&, const QString&, const QString&) {
    return folder.path();
  };
  window.setFileDialogs(dialogs);
  window.busWork()->backupAll();
  if (!done.wait(30000)) return 1;

  // The line doctor, with one module slow while it runs: its row says "注意".
  emu::Faults slow = emulator.faults();
  slow.slowStation = 5;
  slow.slowMs = 300;
  emulator.setFaults(slow);
  window.setConfirm([](const QString& summary, const QString&) {
    std::fprintf(stderr, "%s\n", qPrintable(summary));
    return false;
  });
  window.busWork()->diagnoseLine();
  if (!done.wait(120000)) return 1;
  emulator.setFaults({});

  // Every ticked module monitored. The minutes before now are fed in as they would have
  // come, before the first cycle's reply: a curve's samples go in in time order.
  QSignalSpy cycles(&window, &ui::ModuleWindow::cycleDone);
  window.intervalBox->setValue(1.0);
  window.startMonitoring();
  const QList<int> stations = bus.tickedStations();
  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  window.plot()->setPaused(true);
  for (int s = -minutes * 60; s < 0; ++s) {
    for (int module = 0; module < static_cast<int>(stations.size()); ++module) {
      std::array<std::optional<double>, 16> values{};
      for (int ch = 0; ch < 16; ++ch) {
        // The emulator's modules: the one at station 1 first, then those ticked.
        const auto raw = emulator.moduleReg(module + 1, 0x0028 + ch);
        if (raw == 0xF800) continue;
        values[static_cast<std::size_t>(ch)] =
            wandering(static_cast<std::int16_t>(raw) / 10.0, s, ch);
      }
      window.plot()->addModuleSample(module, now + s * 1000.0, values);
    }
  }
  window.plot()->setPaused(false);
  window.plot()->refresh();
  while (cycles.size() < 3) {
    if (!cycles.wait(10000)) return 1;
  }
  return save(window, path) ? 0 : 1;
}

}  // namespace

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
  bool busPanel = false;
  for (int i = 2; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--minutes" && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[i + 1]));
    }
    if (QByteArray(argv[i]) == "--bus") busPanel = true;
  }

  emu::EmulatorOptions options;
  // The cabinet's modules hold their readings: the history leads into them.
  options.drift = !busPanel;
  if (busPanel) {
    options.stations = {1, 2, 3, 5};
    options.newModule = true;
  }
  emu::Emulator emulator(options);
  std::string error;
  if (!emulator.start(&error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 1;
  }
  shot::pinCom1(emulator.portPath());

  PortMap ports = PortMap::fromUserSettings();
  ui::ModuleWindow window(ports);
  window.setMessageSink([](const UserMessage& message) {
    std::fprintf(stderr, "message: %s\n", qPrintable(message.text));
  });
  window.resize(1180, 1000);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  // Each module of the cabinet a few degrees warmer than the one before.
  for (int module = 1; busPanel && module < emulator.moduleCount(); ++module) {
    for (int ch = 0; ch < 16; ++ch) {
      const auto raw = emulator.moduleReg(module, 0x0028 + ch);
      if (raw != 0xF800) {
        emulator.setModuleReg(module, 0x0028 + ch, static_cast<std::uint16_t>(raw + 40 * module));
      }
    }
  }
  if (busPanel) return busShot(window, emulator, argv[1], minutes);

  QSignalSpy done(&window, &ui::ModuleWindow::operationDone);
  window.connectPort();  // reads the whole module
  if (!done.wait(10000)) return 1;

  // One edit written and verified, one waiting to be written.
  ui::ChannelTableModel& model = *window.model();
  model.setData(model.index(2, ui::ChannelTableModel::K), QStringLiteral("1012"), Qt::EditRole);
  window.channelTable()->writeChanges();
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
      const double value = wandering(base[i], s, ch);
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

  return save(window, argv[1]) ? 0 : 1;
}
