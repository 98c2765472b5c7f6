// Renders the module window's trim and report dialogs for the README, against the
// emulator (readings that follow the offset, a little noise) on a pinned pty: a trim of
// eight channels as it ends, and the report's stability check half way. With --off: a
// trim of "全选" with channels switched off (CH15 as the table read it, CH16 since), in a
// band narrower than the noise.
//   qv52l-commissioning-shot TRIM.png REPORT.png [--off]

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "shot_support.h"
#include "ui/module/module_window.h"
#include "ui/module/report_dialog.h"
#include "ui/module/trim_dialog.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace qv52l;

namespace {

bool save(QWidget& widget, const char* path) {
  const QImage image = widget.grab().toImage();
  if (!image.save(QString::fromLocal8Bit(path))) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  std::fprintf(stderr, "wrote %s (%dx%d)\n", path, image.width(), image.height());
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  // The trim record of the picture's trims stays out of the user's.
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv52l-commissioning-shot TRIM.png REPORT.png\n");
    return 2;
  }

  emu::EmulatorOptions options;
  options.offsetApplies = true;
  options.noiseTenths = 1;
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
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  QSignalSpy done(&window, &ui::ModuleWindow::operationDone);
  window.connectPort();
  if (!done.wait(10000)) return 1;

  window.trimButton->click();
  auto* trim = window.findChild<ui::TrimDialog*>();
  if (!trim || !QTest::qWaitForWindowExposed(trim)) return 1;
  const bool off = argc > 3 && QByteArray(argv[3]) == "--off";
  if (off) {
    emulator.setReg(device::RegChannelEnable + 15, 0);
    trim->allButton->click();
  } else {
    trim->tick({0, 1, 2, 3, 4, 5, 6, 7});
  }
  trim->referenceEdit->setText(QStringLiteral("25"));
  trim->samplesBox->setValue(4);
  trim->stableBox->setValue(0.3);
  if (off) {
    // A band narrower than the noise, and little time: some channels do not settle and
    // say how far their readings spread.
    trim->stableBox->setValue(0.1);
    trim->settleBox->setValue(5);
  }
  trim->startButton->click();
  if (!done.wait(60000)) return 1;
  QTest::qWait(200);
  if (!save(*trim, argv[1])) return 1;
  trim->close();

  window.reportButton->click();
  auto* report = window.findChild<ui::ReportDialog*>();
  if (!report || !QTest::qWaitForWindowExposed(report)) return 1;
  report->setPath(QStringLiteral("/home/engineer/调试/cabinet-3.pdf"));
  report->engineerEdit->setText(QStringLiteral("王工"));
  report->minutesBox->setValue(0.1);
  report->startButton->click();
  (void)QTest::qWaitFor(
      [report] { return report->progress->value() >= report->progress->maximum() / 2; }, 20000);
  if (!save(*report, argv[2])) return 1;
  report->close();
  (void)done.wait(10000);
  return 0;
}
