// The main window over the recording serial library: its state after load, the port
// panel and its saved settings, the traffic monitor, and the command executor.

#include "fake_serial_library.h"
#include "ui_test_support.h"

#include "ui/classic/caption_frame.h"
#include "ui/classic/main_window_layout.h"

#include <QAbstractItemView>
#include <QEventLoop>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace qv52l;
using qv52l::test::FakeSerialLibrary;
using qv52l::test::MessageRecorder;
using qv52l::test::panelState;

namespace {

// The monitor's whole text right after load; tests compare against it to show that nothing was
// logged, and replyDuringResetBoxIsItsOwn builds its expected log on top of it.
const QString kMonitorStart = QStringLiteral("本软件不支持43000波特率\n");

// Finds a push button by object name and stops the whole run with qFatal when none matches, so a
// renamed button fails loudly instead of a null pointer reaching QTest::mouseClick.
QPushButton* button(QWidget& window, const char* name) {
  auto* b = window.findChild<QPushButton*>(QString::fromLatin1(name));
  if (!b) qFatal("no button %s", name);
  return b;
}

// Left-clicks the named button; unknown names stop the run through button().
void click(QWidget& window, const char* name) {
  QTest::mouseClick(button(window, name), Qt::LeftButton);
}

// Where two pictures of the same control differ by more than a faint edge: the ink of
// the text that one of them shows and the other does not, frames and backgrounds apart.
QRect inkBounds(const QImage& with, const QImage& without) {
  // A default QRect is null, and uniting it with each differing pixel grows it to their bounding
  // box; when no pixel differs it stays null with height 0. The threshold ignores faint edges:
  // gray 255 against 240 differs by 15 and is skipped, while 255 against 0 counts. The loops read
  // `without` at the same coordinates, so it must be at least as large as `with`.
  QRect bounds;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (qAbs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y))) > 24) {
        bounds |= QRect(x, y, 1, 1);
      }
    }
  }
  return bounds;
}

// The ink of `text` drawn in `font` with room all around.
QRect freeInkBounds(const QFont& font, const QString& text) {
  // The canvas is the text's advance plus 40 px wide, leaving 20 px on each side, and two line
  // heights tall, so nothing drawn can be cut by the image edge.
  const QFontMetrics metrics(font);
  QImage blank(metrics.horizontalAdvance(text) + 40, metrics.height() * 2, QImage::Format_RGB32);
  blank.fill(Qt::white);
  // The copy shares data with `blank` until the painter writes to it, after which Qt's implicit
  // sharing detaches it, so `blank` stays all white as the reference.
  QImage image = blank;
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The baseline sits one line height down, which leaves the ascent above it and the descent below
  // it inside the canvas.
  painter.drawText(20, metrics.height(), text);
  // The painter must release the image before inkBounds reads its pixels.
  painter.end();
  return inkBounds(image, blank);
}

// Expected results of panelState: the panel just after load or after a close, after a successful
// open, and after a failed open.
const QString kAfterLoad = QStringLiteral("1101111");
const QString kOpenSucceeded = QStringLiteral("0010000");
const QString kOpenFailed = QStringLiteral("1100000");

}  // namespace

// Qt Test runs each private slot as a test; init runs before every test function and data row, so
// each one starts from empty saved settings, a fresh fake library and a recorder with no messages.
class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    test::writeSettings(QStringLiteral("Config"), {});
    library = std::make_unique<FakeSerialLibrary>();
    // Only these port numbers open in the fake; stateAfterLoad expects them listed as COM1, COM3
    // and COM12 in this order.
    library->openable = {1, 3, 12};
    recorder = MessageRecorder();
  }

  void stateAfterLoad();
  void layoutFitsItsFrames();
  void fontsFollowTheLayoutTable();
  void textsAreNotClipped();
  void restoresSavedSettings_data();
  void restoresSavedSettings();
  void portEntriesShowTheirDevice();
  void noPortsFound();
  void portPanel_data();
  void portPanel();
  void openWithNothingSelectedDoesNothing();
  void lostDeviceReturnsPanelToClosedState();
  void closingWithoutOpenStillClosesQuietly();
  void monitorClearAndTyping();
  void perChannelCommandWithoutChannelSendsNothing_data();
  void perChannelCommandWithoutChannelSendsNothing();
  void refusedValueSendsNothing_data();
  void refusedValueSendsNothing();
  void commandWithPortClosedSaysSo();
  void readDecodesIntoField_data();
  void readDecodesIntoField();
  void rateListNeverKeeps43000();
  void replyDuringResetBoxIsItsOwn_data();
  void replyDuringResetBoxIsItsOwn();

 private:
  std::unique_ptr<frmMain> openWindowOnCom3();

  std::unique_ptr<FakeSerialLibrary> library;
  MessageRecorder recorder;
};

// Selects COM3 at 9600 and clicks the open button; qFatal stops the run when the port is still
// closed, so the tests that use this helper never go on against a closed port.
std::unique_ptr<frmMain> TestMainWindow::openWindowOnCom3() {
  auto w = test::loadedWindow(*library, recorder);
  w->ComboPort->setCurrentIndex(w->ComboPort->findText(QStringLiteral("COM3")));
  w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
  click(*w, "cmdOpenPort");
  if (!w->oComm->PortOpen()) qFatal("COM3 did not open");
  return w;
}

// After load with empty settings, no port is selected even though three exist, the rate list shows
// 300 and every field is blank; no message box appears.
void TestMainWindow::stateAfterLoad() {
  auto w = test::loadedWindow(*library, recorder);
  QVERIFY(recorder.messages.empty());
  QCOMPARE(test::entries(w->ComboPort), (QStringList{"COM1", "COM3", "COM12"}));
  QCOMPARE(w->ComboPort->currentIndex(), -1);
  QCOMPARE(w->Combt->currentText(), QStringLiteral("300"));
  QCOMPARE(w->StopBit->currentText(), QStringLiteral("1"));
  QCOMPARE(w->Parity->currentText(), QStringLiteral("None"));
  QCOMPARE(panelState(*w), kAfterLoad);
  QCOMPARE(w->Slaveaddr->text(), QStringLiteral("0"));
  QCOMPARE(w->just1->text(), QStringLiteral("0"));
  QCOMPARE(w->Array_type_CH1->currentIndex(), -1);
  QCOMPARE(w->Array_type_CH1->currentText(), QStringLiteral("请选择"));
  // These lists sit at index -1 with empty text, unlike Array_type_CH1, which shows a placeholder
  // at -1.
  for (const QComboBox* list : {w->CHx, w->CH_EN, w->bt, w->usart_stop, w->usart_PS}) {
    QCOMPARE(list->currentIndex(), -1);
    QVERIFY(list->currentText().isEmpty());
  }
  for (const QLineEdit* box :
       {w->CH1, w->resistance, w->Array_Rp, w->Array_Bx, w->NtcTemp, w->random_ID, w->fhGPRSaddr}) {
    QVERIFY2(box->text().isEmpty(), qPrintable(box->objectName()));
  }
  QCOMPARE(w->txtMonitor->toPlainText(), kMonitorStart);
  QVERIFY(!w->channel().Timer1.isActive());
  QVERIFY(w->channel().AllowMonitor);
  QCOMPARE(w->channel().ReplyKind, 0);
  QVERIFY(w->Command1->isHidden());
  QCOMPARE(w->Command1->text(), QStringLiteral("自动查找"));
  QCOMPARE(w->Command1->toolTip(), QStringLiteral("请先关闭串口"));
  // Frame1 and its direct children, and hidden widgets, are skipped; every other widget must be
  // enabled after load.
  for (const QWidget* child : w->findChildren<QWidget*>()) {
    if (child->parentWidget() == w->Frame1 || child == w->Frame1 || !child->isVisible()) continue;
    QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));
  }
  // The probe tried every port number once, and the connection holds no port.
  QCOMPARE(library->callsTo("sio_open").size(), 100u);
  // The last probe opened port number 100.
  QCOMPARE(library->callsTo("sio_open").back().args, std::vector<int>{100});
  QVERIFY(!w->oComm->PortOpen());
  QCOMPARE(w->windowTitle(), QStringLiteral("QV52-L 调试软件 WWW.EXAMPLE.COM V1.2"));
  QVERIFY(!w->windowIcon().isNull());
  // The window has a fixed size: minimum equal to maximum means it cannot be resized.
  QCOMPARE(w->size(), QSize(651, 605));
  QCOMPARE(w->minimumSize(), w->maximumSize());
}

// Every visible control lies inside its parent and clear of its siblings, except the
// two buttons drawn over a neighbour on purpose; captions fit their controls.
void TestMainWindow::layoutFitsItsFrames() {
  auto w = test::loadedWindow(*library, recorder);
  const QSet<QString> overlapping{QStringLiteral("Command12"), QStringLiteral("Command23")};
  // Only the window's direct children, plus the direct children of each CaptionFrame among them,
  // are checked; widgets nested deeper are left out.
  const auto controls = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  QList<QWidget*> all = controls;
  for (QWidget* frame : controls) {
    if (qobject_cast<ui::CaptionFrame*>(frame))
      all += frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  }
  for (QWidget* c : all) {
    // Unnamed and hidden widgets are skipped on both sides of each pair.
    if (c->objectName().isEmpty() || c->isHidden()) continue;
    const QRect parentRect = c->parentWidget()->rect();
    // Geometry is in parent coordinates, so containment in the parent's rect means the control
    // lies wholly inside it.
    QVERIFY2(parentRect.contains(c->geometry()), qPrintable(c->objectName()));
    for (QWidget* other : all) {
      // Overlap is checked only between named, visible siblings of the same parent.
      if (other == c || other->isHidden() || other->parentWidget() != c->parentWidget() ||
          other->objectName().isEmpty()) {
        continue;
      }
      // Any pair involving either exempt button is skipped, in both orders.
      if (overlapping.contains(c->objectName()) || overlapping.contains(other->objectName()))
        continue;
      QVERIFY2(!c->geometry().intersects(other->geometry()),
               qPrintable(c->objectName() + QLatin1Char('/') + other->objectName()));
    }
    // Controls start below their frame's caption strip.
    if (auto* frame = qobject_cast<ui::CaptionFrame*>(c->parentWidget()); frame && c->y() > 0) {
      // Controls at y 0 are exempt; any lower control must start at or below the caption strip.
      QVERIFY2(c->y() >= frame->captionHeight(), qPrintable(c->objectName()));
    }
    QString caption;
    if (auto* b = qobject_cast<QPushButton*>(c)) caption = b->text();
    if (auto* l = qobject_cast<QLabel*>(c)) caption = l->text();
    // A caption must leave 4 px spare: on a 60 px wide button a caption 57 px wide fails.
    if (!caption.isEmpty()) {
      QVERIFY2(QFontMetrics(c->font()).horizontalAdvance(caption) <= c->width() - 4,
               qPrintable(c->objectName()));
    }
  }
  // Command12 is a child of the window itself, not of a frame, which is why it can be drawn over
  // Frame4.
  QCOMPARE(w->findChild<QWidget*>(QStringLiteral("Command12"))->parentWidget(), w.get());
  // Drawn above their neighbours: later in the stacking order.
  const auto order = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Among siblings, later entries in the children list are painted on top.
  QVERIFY(order.indexOf(w->findChild<QWidget*>(QStringLiteral("Command12"))) >
          order.indexOf(w->findChild<QWidget*>(QStringLiteral("Frame4"))));
  QVERIFY(order.indexOf(w->Command23) > order.indexOf(w->txtMonitor));
  // These frames draw their caption in the palette's Highlight colour.
  for (const char* name :
       {"Frame10", "Frame3", "Frame2", "Frame4", "Frame9", "Frame8", "B_setmain", "Frame12"}) {
    auto* frame = w->findChild<ui::CaptionFrame*>(QString::fromLatin1(name));
    QCOMPARE(frame->captionColor(), frame->palette().color(QPalette::Highlight));
  }
  QVERIFY(!w->findChild<ui::CaptionFrame*>(QStringLiteral("Frame7"))->highlightCaption());
  // Label5's text is drawn in pure blue.
  QCOMPARE(w->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

// Each control's effective font is the size its row of the layout gives, at 96 dpi;
// a row without a size means the window's 14.25 pt (19 px), never the font of the frame
// that holds the control.
void TestMainWindow::fontsFollowTheLayoutTable() {
  auto w = test::loadedWindow(*library, recorder);
  // 14.25 pt at 96 dpi is 14.25 × 96 / 72 = 19 px.
  QCOMPARE(QFontInfo(w->font()).pixelSize(), 19);
  for (const ui::ControlDef& def : ui::mainWindowLayout()) {
    const auto* control = w->findChild<QWidget*>(QString::fromLatin1(def.name));
    QVERIFY2(control, def.name);
    // Rounded to the nearest pixel: 9 pt gives 12 px, 10.5 pt gives 14 px; a row with no size
    // expects the window's 19 px.
    const int expected =
        def.points > 0 ? static_cast<int>(std::lround(def.points * 96.0 / 72.0)) : 19;
    const QFontInfo font(control->font());
    QVERIFY2(font.pixelSize() == expected, qPrintable(QStringLiteral("%1: %2 px, expected %3")
                                                          .arg(QLatin1String(def.name))
                                                          .arg(font.pixelSize())
                                                          .arg(expected)));
    // Labels are bold and every other kind is not.
    QCOMPARE(font.bold(), def.kind == ui::ControlKind::Label);
  }
}

// Every button caption and every value box shows its text whole: as much ink as the
// same text drawn with room to spare, clear of the control's frame. The boxes hold
// "错误", what a failed measurement shows, whose strokes reach lowest.
void TestMainWindow::textsAreNotClipped() {
  auto w = test::loadedWindow(*library, recorder);
  for (const ui::ControlDef& def : ui::mainWindowLayout()) {
    auto* control = w->findChild<QWidget*>(QString::fromLatin1(def.name));
    auto* box = qobject_cast<QLineEdit*>(control);
    auto* button = qobject_cast<QPushButton*>(control);
    // Only visible line edits and push buttons are checked.
    if (!control->isVisible() || (!box && !button)) continue;
    const QString text = box ? QStringLiteral("错误") : button->text();
    // Sets the text on whichever kind the control is and renders it off-screen; the control keeps
    // the last text set.
    const auto show = [&](const QString& shown) {
      if (box) box->setText(shown);
      if (button) button->setText(shown);
      return control->grab().toImage();
    };
    // The empty rendering is the reference, so only the text's own pixels differ.
    const QImage without = show(QString());
    const QRect ink = inkBounds(show(text), without);
    const QRect free = freeInkBounds(control->font(), text);
    const QString where = QStringLiteral("%1: ink %2x%3 shown, %4x%5 free")
                              .arg(QLatin1String(def.name))
                              .arg(ink.width())
                              .arg(ink.height())
                              .arg(free.width())
                              .arg(free.height());
    // Equal heights mean no stroke is cut at top or bottom; the width check tolerates one pixel
    // less than the free drawing.
    QVERIFY2(ink.height() == free.height(), qPrintable(where));
    QVERIFY2(ink.width() >= free.width() - 1, qPrintable(where));
    // A clear pixel between the ink and the one-pixel frame: text that touches the frame
    // reads as cut off.
    QVERIFY2(control->rect().adjusted(2, 2, -2, -2).contains(ink), qPrintable(where));
  }
}

void TestMainWindow::restoresSavedSettings_data() {
  // ComPort holds a bare port number; Baudrate is an index into the rate list, where these rows
  // show 0 as 300, 5 as 9600 and 11 as 115200.
  QTest::addColumn<QVariantMap>("saved");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("rate");
  QTest::newRow("nothing saved") << QVariantMap{} << QString() << "300";
  QTest::newRow("port by number") << QVariantMap{{"ComPort", "12"}, {"Baudrate", "5"}} << "COM12"
                                  << "9600";
  QTest::newRow("first port") << QVariantMap{{"ComPort", "1"}, {"Baudrate", "11"}} << "COM1"
                              << "115200";
  // Port 2 is not among the openable ports, so nothing is selected; invalid, unknown or
  // out-of-range values fall back to no port and 300.
  QTest::newRow("port gone") << QVariantMap{{"ComPort", "2"}, {"Baudrate", "0"}} << QString()
                             << "300";
  QTest::newRow("not numbers") << QVariantMap{{"ComPort", "COM3"}, {"Baudrate", "fast"}}
                               << QString() << "300";
  QTest::newRow("out of range") << QVariantMap{{"ComPort", "-3"}, {"Baudrate", "12"}} << QString()
                                << "300";
  // A bad rate does not drop a good port: COM3 is still selected while the rate falls back to 300.
  QTest::newRow("negative rate") << QVariantMap{{"ComPort", "3"}, {"Baudrate", "-1"}} << "COM3"
                                 << "300";
}

void TestMainWindow::restoresSavedSettings() {
  QFETCH(QVariantMap, saved);
  QFETCH(QString, port);
  QFETCH(QString, rate);
  // Settings are written before the window is built, because it reads them during load.
  test::writeSettings(QStringLiteral("Config"), saved);
  auto w = test::loadedWindow(*library, recorder);
  QCOMPARE(w->ComboPort->currentText(), port);
  QCOMPARE(w->Combt->currentText(), rate);
  QVERIFY(recorder.messages.empty());
}

void TestMainWindow::portEntriesShowTheirDevice() {
  // Built directly rather than through loadedWindow so the port describer is set before show().
  frmMain w(*library, steadyTickSource());
  w.setMessageSink(recorder.sink());
  w.setPortDescriber(
      [](int port) { return port == 3 ? QString() : QStringLiteral("/dev/ttyUSB%1").arg(port); });
  w.show();
  QCOMPARE(w.ComboPort->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB1"));
  // An empty description from the describer leaves that entry without tooltip data at all; COM3 is
  // the second entry.
  QVERIFY(!w.ComboPort->itemData(1, Qt::ToolTipRole).isValid());
  QCOMPARE(w.ComboPort->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB12"));
}

// With no openable port, load shows one information box, leaves the port list empty and still
// applies the saved rate, index 7 shown as 38400.
void TestMainWindow::noPortsFound() {
  library->openable.clear();
  test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "7"}});
  auto w = test::loadedWindow(*library, recorder);
  QCOMPARE(recorder.messages.size(), 1u);
  QCOMPARE(recorder.messages[0], (UserMessage{QStringLiteral("未发现串口!"),
                                              MessageIcon::Information, QStringLiteral("警告")}));
  QCOMPARE(w->ComboPort->count(), 0);
  QCOMPARE(w->Combt->currentText(), QStringLiteral("38400"));
  QCOMPARE(panelState(*w), kAfterLoad);

  // With no port to choose, the open click calls nothing in the library, keeps the saved rate
  // index and shows no second box.
  const auto callsBefore = library->calls.size();
  click(*w, "cmdOpenPort");
  QCOMPARE(library->calls.size(), callsBefore);
  QCOMPARE(panelState(*w), kAfterLoad);
  QCOMPARE(test::savedConfig(QStringLiteral("Baudrate")), QStringLiteral("7"));
  QCOMPARE(recorder.messages.size(), 1u);
}

void TestMainWindow::portPanel_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("rate");
  QTest::addColumn<bool>("busy");
  QTest::addColumn<QString>("stateAfterOpen");
  QTest::addColumn<QString>("savedPort");
  QTest::addColumn<QString>("savedRate");
  // savedRate is the rate's list index: 9600 is 5, 115200 is 11, 43000 is 8 and 56000 is 9. Failed
  // opens still save the port and rate.
  QTest::newRow("opens") << "COM3"
                         << "9600" << false << kOpenSucceeded << "3"
                         << "5";
  QTest::newRow("two-digit port") << "COM12"
                                  << "115200" << false << kOpenSucceeded << "12"
                                  << "11";
  QTest::newRow("43000 fails") << "COM1"
                               << "43000" << false << kOpenFailed << "1"
                               << "8";
  QTest::newRow("56000 fails") << "COM1"
                               << "56000" << false << kOpenFailed << "1"
                               << "9";
  // "busy" makes the fake library answer sio_open with Refused.
  QTest::newRow("port busy") << "COM3"
                             << "9600" << true << kOpenFailed << "3"
                             << "5";
}

void TestMainWindow::portPanel() {
  QFETCH(QString, port);
  QFETCH(QString, rate);
  QFETCH(bool, busy);
  QFETCH(QString, stateAfterOpen);
  QFETCH(QString, savedPort);
  QFETCH(QString, savedRate);

  auto w = test::loadedWindow(*library, recorder);
  w->ComboPort->setCurrentIndex(w->ComboPort->findText(port));
  w->Combt->setCurrentIndex(w->Combt->findText(rate));
  // A non-default stop bit, to check that the selections survive open and close.
  w->StopBit->setCurrentIndex(1);
  if (busy) library->results["sio_open"] = Sio::Refused;
  // Clearing the load probe's calls makes callsTo("sio_open").at(0) the open just clicked.
  library->calls.clear();

  click(*w, "cmdOpenPort");
  QCOMPARE(panelState(*w), stateAfterOpen);
  QCOMPARE(test::savedConfig(QStringLiteral("ComPort")), savedPort);
  QCOMPARE(test::savedConfig(QStringLiteral("Baudrate")), savedRate);
  QVERIFY(recorder.messages.empty());
  const bool opened = stateAfterOpen == kOpenSucceeded;
  QCOMPARE(w->oComm->PortOpen(), opened);
  // For the other rates the port number handed to sio_open is the saved one, e.g. COM12 gives 12;
  // for 43000 and 56000 it is not checked.
  if (rate != QLatin1String("43000") && rate != QLatin1String("56000")) {
    QCOMPARE(library->callsTo("sio_open").at(0).args, std::vector<int>{savedPort.toInt()});
  }

  if (opened) {
    click(*w, "cmdClosePort");
    QCOMPARE(panelState(*w), kAfterLoad);
    QVERIFY(!w->oComm->PortOpen());
  } else {
    // "关闭" stays greyed; another "打开" tries the same port and settings again.
    library->results.erase("sio_open");
    library->calls.clear();
    click(*w, "cmdOpenPort");
    QCOMPARE(w->oComm->PortOpen(),
             !(rate == QLatin1String("43000") || rate == QLatin1String("56000")));
  }
  // The selections are kept through all of it.
  QCOMPARE(w->ComboPort->currentText(), port);
  QCOMPARE(w->Combt->currentText(), rate);
  QCOMPARE(w->StopBit->currentIndex(), 1);
}

// A saved rate with no saved port leaves no port selected; the open click then makes no library
// call, saves no port and shows no box.
void TestMainWindow::openWithNothingSelectedDoesNothing() {
  test::writeSettings(QStringLiteral("Config"), {{"Baudrate", "3"}});
  auto w = test::loadedWindow(*library, recorder);
  library->calls.clear();
  click(*w, "cmdOpenPort");
  QVERIFY(library->calls.empty());
  QCOMPARE(panelState(*w), kAfterLoad);
  QVERIFY(test::savedConfig(QStringLiteral("ComPort")).isEmpty());
  QVERIFY(recorder.messages.empty());
}

// Once the fake reports the device as lost, the panel must return to its closed state within 5 s
// with no user action, and a command reports the port as not open.
void TestMainWindow::lostDeviceReturnsPanelToClosedState() {
  auto w = openWindowOnCom3();
  library->deviceLost = true;
  QTRY_COMPARE_WITH_TIMEOUT(panelState(*w), kAfterLoad, 5000);
  QVERIFY(!w->oComm->PortOpen());
  click(*w, "Command25");
  QCOMPARE(recorder.messages.back().text, QStringLiteral("串口未打开!"));
  // Plugged back in: opening again works.
  library->deviceLost = false;
  click(*w, "cmdOpenPort");
  QVERIFY(w->oComm->PortOpen());
}

// Closing a window whose port was never opened is still accepted: unloadedSignal fires once,
// sio_close is called, oComm is reset to null and no box is shown.
void TestMainWindow::closingWithoutOpenStillClosesQuietly() {
  auto w = test::loadedWindow(*library, recorder);
  QSignalSpy unloaded(w.get(), &frmMain::unloadedSignal);
  library->calls.clear();
  QVERIFY(w->close());
  QCOMPARE(unloaded.count(), 1);
  QVERIFY(w->unloaded());
  QVERIFY(!library->callsTo("sio_close").empty());
  QVERIFY(!w->oComm);
  QVERIFY(recorder.messages.empty());
}

void TestMainWindow::monitorClearAndTyping() {
  auto w = openWindowOnCom3();
  // Clearing leaves a single space rather than an empty monitor.
  QTest::mouseClick(w->Command23, Qt::LeftButton);
  QCOMPARE(w->txtMonitor->toPlainText(), QStringLiteral(" "));
  click(*w, "Command25");
  QCOMPARE(w->txtMonitor->toPlainText(), QStringLiteral(" 发送: \n00 03 00 20 00 01 84 11\n"));

  // Typed text stays; the next entry is appended after it, and the caret ends up last.
  QTextCursor cursor = w->txtMonitor->textCursor();
  // The caret is put at the end before typing, so the typed note lands after the last entry.
  cursor.movePosition(QTextCursor::End);
  w->txtMonitor->setTextCursor(cursor);
  QTest::keyClicks(w->txtMonitor, QStringLiteral("note"));
  // The caret is then moved to the start, to show that the next entry is appended at the end
  // regardless of where the caret was.
  cursor.movePosition(QTextCursor::Start);
  w->txtMonitor->setTextCursor(cursor);
  click(*w, "Command25");
  QCOMPARE(
      w->txtMonitor->toPlainText(),
      QStringLiteral(" 发送: \n00 03 00 20 00 01 84 11\nnote发送: \n00 03 00 20 00 01 84 11\n"));
  // characterCount includes the final paragraph separator, so count minus one is the last caret
  // position.
  QCOMPARE(w->txtMonitor->textCursor().position(), w->txtMonitor->document()->characterCount() - 1);
}

// Commands that act on one channel; each row clicks one of them.
void TestMainWindow::perChannelCommandWithoutChannelSendsNothing_data() {
  QTest::addColumn<QString>("command");
  for (const char* name :
       {"Command8", "Command9", "B_read", "Command11", "Command15", "Command27", "Command2",
        "Command3", "Command10", "B_set", "Command16", "Command26"}) {
    QTest::newRow(name) << QString::fromLatin1(name);
  }
}

// Every field is filled except the channel list CHx, left at -1 from load, so the missing channel
// is the only reason to refuse; exactly one box appears, nothing is written and the monitor is
// unchanged.
void TestMainWindow::perChannelCommandWithoutChannelSendsNothing() {
  QFETCH(QString, command);
  auto w = openWindowOnCom3();
  w->CH_EN->setCurrentIndex(1);
  w->Array_type_CH1->setCurrentIndex(2);
  w->Array_Rp->setText(QStringLiteral("100"));
  w->Array_Bx->setText(QStringLiteral("100"));
  const QString monitor = w->txtMonitor->toPlainText();
  click(*w, command.toLatin1().constData());
  QCOMPARE(recorder.messages.size(), 1u);
  QCOMPARE(recorder.messages[0], device::channelTestMessage());
  QVERIFY(library->written.empty());
  QCOMPARE(w->txtMonitor->toPlainText(), monitor);
}

// Each row puts refused text into one field and clicks the command that reads it.
void TestMainWindow::refusedValueSendsNothing_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::newRow("K not a number") << "Command10"
                                  << "Array_Rp"
                                  << "abc";
  QTest::newRow("K left blank by a read") << "Command13"
                                          << "Array_Rp"
                                          << " ";
  QTest::newRow("B out of range") << "B_set"
                                  << "Array_Bx"
                                  << "40000";
  QTest::newRow("offset too large") << "Command3"
                                    << "just1"
                                    << "4000";
  QTest::newRow("station empty") << "Command21"
                                 << "fhGPRSaddr"
                                 << "";
  QTest::newRow("station of the request") << "Command8"
                                          << "Slaveaddr"
                                          << "x1";
}

// Selecting channel 0 clears the channel check, so the refusal comes from the field; the box text
// must be non-empty, nothing is written and the monitor keeps its text.
void TestMainWindow::refusedValueSendsNothing() {
  QFETCH(QString, command);
  QFETCH(QString, field);
  QFETCH(QString, text);
  auto w = openWindowOnCom3();
  w->CHx->setCurrentIndex(0);
  w->findChild<QLineEdit*>(field)->setText(text);
  const QString monitor = w->txtMonitor->toPlainText();
  click(*w, command.toLatin1().constData());
  QCOMPARE(recorder.messages.size(), 1u);
  QVERIFY(!recorder.messages[0].text.isEmpty());
  QVERIFY(library->written.empty());
  QCOMPARE(w->txtMonitor->toPlainText(), monitor);
}

// With the port never opened, a read shows a box with an empty title, sets ReplyKind to 2, puts a
// space in CH1 and logs nothing.
void TestMainWindow::commandWithPortClosedSaysSo() {
  auto w = test::loadedWindow(*library, recorder);
  w->CHx->setCurrentIndex(0);
  click(*w, "Command8");
  QCOMPARE(recorder.messages.size(), 1u);
  QCOMPARE(recorder.messages[0],
           (UserMessage{QStringLiteral("串口未打开!"), MessageIcon::Information, {}}));
  QCOMPARE(w->channel().ReplyKind, 2);
  QCOMPARE(w->CH1->text(), QStringLiteral(" "));
  QCOMPARE(w->txtMonitor->toPlainText(), kMonitorStart);
}

// The first row gives the reply bytes; rows with an empty reply have one built by the test.
void TestMainWindow::readDecodesIntoField_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("shown");
  QTest::newRow("live temperature") << "Command8"
                                    << "CH1" << QByteArray::fromHex("010302 00FA 3807") << "25";
  QTest::newRow("rate code 8 shows 9600") << "Command7"
                                          << "bt" << QByteArray() << "9600";
  QTest::newRow("enable on") << "Command15"
                             << "CH_EN" << QByteArray() << "开启";
}

void TestMainWindow::readDecodesIntoField() {
  QFETCH(QString, command);
  QFETCH(QString, field);
  QFETCH(QByteArray, reply);
  QFETCH(QString, shown);
  // Station 1 and channel 0 are set so the read gets past input checks and writes exactly one
  // frame.
  auto w = openWindowOnCom3();
  w->Slaveaddr->setText(QStringLiteral("1"));
  w->CHx->setCurrentIndex(0);
  click(*w, command.toLatin1().constData());
  QCOMPARE(library->written.size(), 1u);
  if (reply.isEmpty()) {
    // A one-register reply of value 0x0008 (rate) or 0x0001 (enable), with its CRC.
    const Bytes body{0x01, 0x03, 0x02, 0x00, static_cast<std::uint8_t>(field == "bt" ? 8 : 1)};
    const auto frame = buildFrame(GetHEXString(body));
    // The built frame is copied into the QByteArray so the same bytes both feed the library and
    // form the expected monitor line.
    reply = QByteArray(reinterpret_cast<const char*>(frame->data()),
                       static_cast<qsizetype>(frame->size()));
  }
  library->feed(std::vector<std::uint8_t>(reply.begin(), reply.end()));
  QWidget* target = w->findChild<QWidget*>(field);
  // Reads the field as a line edit's text or else a combo box's current text; the field must be
  // one of the two.
  const auto text = [target] {
    if (auto* box = qobject_cast<QLineEdit*>(target)) return box->text();
    return qobject_cast<QComboBox*>(target)->currentText();
  };
  // The field must show the decoded value within 10 s, and the monitor must end with the received
  // bytes in hex.
  QTRY_COMPARE_WITH_TIMEOUT(text(), shown, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(
      w->txtMonitor->toPlainText().endsWith(
          QStringLiteral("接收: \n") +
          QString::fromLatin1(GetHEXString(Bytes(reply.begin(), reply.end()))) + QLatin1Char('\n')),
      5000);
  QVERIFY(recorder.messages.empty());
}

void TestMainWindow::rateListNeverKeeps43000() {
  auto w = test::loadedWindow(*library, recorder);
  // Setting index 8 in code does not stick: the list moves to index 5.
  w->bt->setCurrentIndex(8);
  QCOMPARE(w->bt->currentIndex(), 5);
  // Picked from the list by the user as well.
  w->bt->setCurrentIndex(-1);
  w->bt->showPopup();
  w->bt->view()->setCurrentIndex(w->bt->model()->index(8, 0));
  // Return in the open popup commits the highlighted row as a user's choice would, through the
  // activation path rather than setCurrentIndex, and the list still ends on 9600.
  QTest::keyClick(w->bt->view(), Qt::Key_Return);
  QCOMPARE(w->bt->currentText(), QStringLiteral("9600"));
}

void TestMainWindow::replyDuringResetBoxIsItsOwn_data() {
  QTest::addColumn<QByteArray>("during");
  QTest::addColumn<int>("replies");
  // A stray byte while the box is open gives one reply in all; a second copy of the echo gives
  // two.
  QTest::newRow("noise byte") << QByteArray::fromHex("AA") << 1;
  QTest::newRow("second echo") << QByteArray::fromHex("0106010900A5984F") << 2;
}

// "复位成功" is a modal box shown while the reply is handled, and the line keeps being
// polled behind it. Whatever arrives then is handled after the box, as a reply of its
// own: the echo is logged with its own bytes, and a second echo gets a second box after
// the first one, not inside it.
void TestMainWindow::replyDuringResetBoxIsItsOwn() {
  QFETCH(QByteArray, during);
  QFETCH(int, replies);
  auto w = openWindowOnCom3();
  w->Slaveaddr->setText(QStringLiteral("1"));
  // depth counts sink calls still running; deepest stays 1 unless a box opens inside another.
  int depth = 0;
  int deepest = 0;
  QStringList monitorAtBox;
  w->setMessageSink([&](const UserMessage& message) {
    recorder.messages.push_back(message);
    deepest = std::max(deepest, ++depth);
    monitorAtBox << w->txtMonitor->toPlainText();
    // Only the first box feeds the extra bytes and spins a local event loop for one second, as a
    // modal box would, so polling keeps running before the sink returns.
    if (recorder.messages.size() == 1) {
      library->feed(std::vector<std::uint8_t>(during.begin(), during.end()));
      QEventLoop box;
      QTimer::singleShot(1000, &box, &QEventLoop::quit);
      box.exec();
    }
    --depth;
  });
  // The reset command writes one frame, which is then fed back as the device's echo.
  click(*w, "Command83");
  const Bytes echo = library->written.at(0);
  QCOMPARE(GetHEXString(echo), std::string("01 06 01 09 00 A5 98 4F"));
  library->feed(echo);

  const QString received = QStringLiteral("接收: \n01 06 01 09 00 A5 98 4F\n");
  const QString sent = QStringLiteral("发送: \n01 06 01 09 00 A5 98 4F\n");
  // Waits up to 10 s for exactly one send line followed by one receive line per reply.
  QTRY_COMPARE_WITH_TIMEOUT(w->txtMonitor->toPlainText(),
                            kMonitorStart + sent + received.repeated(replies), 10000);
  QTest::qWait(600);  // nothing more follows
  QCOMPARE(w->txtMonitor->toPlainText(), kMonitorStart + sent + received.repeated(replies));
  QCOMPARE(recorder.messages.size(), std::size_t(replies));
  for (const UserMessage& message : recorder.messages) {
    QCOMPARE(message.text, QStringLiteral("复位成功"));
  }
  // A depth of 1 shows the second box opened only after the first had returned.
  QCOMPARE(deepest, 1);
  // Each box comes before its reply's receive line.
  QCOMPARE(monitorAtBox.at(0), kMonitorStart + sent);
  // The second box comes after the first reply's receive line but before its own.
  if (replies == 2) QCOMPARE(monitorAtBox.at(1), kMonitorStart + sent + received);
}

QV52L_UI_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
