// The start: the splash's ticks with real timers, clicks on its picture before and after
// the main window appears, its link, and when the program ends.

#include "fake_serial_library.h"
#include "ui_test_support.h"

#include "ui/classic/caption_frame.h"
#include "ui/classic/splash_window.h"
#include "ui/startup.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

using namespace qv52l;
using qv52l::test::FakeSerialLibrary;
using qv52l::test::MessageRecorder;

// Receives what the desktop would be asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // URLs handed to the desktop in order of arrival; linkColoursAndClick clears it before its
  // click, so the list holds only that click's URL.
  QList<QUrl> opened;

 public slots:
  // Declared as a slot because QDesktopServices calls the handler by the method name "open" given
  // in initTestCase.
  void open(const QUrl& url) { opened.append(url); }
};

class TestSplash : public QObject {
  Q_OBJECT

 private slots:
  // Every http URL goes to urls.open for the whole test case, so a click on the link never reaches
  // a browser; cleanupTestCase undoes the routing.
  void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open"); }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  void init();
  // init builds a new Module1 for each test function, and the reset here drops the previous one
  // before that happens.
  void cleanup() { startup.reset(); }

  void ticksShowMainThenClose();
  void clickOnPictureBeforeMainEndsProgram();
  void clickOnPictureAfterMainOnlyClosesSplash();
  void clickOnStripDoesNotClose();
  void activationAfterMainStopsTimer();
  void linkColoursAndClick();
  void closingMainWhileSplashOpenEndsAfterSplash();
  void splashWaitsForModalBoxOfLoad();

 private:
  [[nodiscard]] frmSplash* splash() const { return startup->splash(); }
  // Clicks the splash widget itself at (200, 200). clickOnStripDoesNotClose clicks its children
  // Frame1 and Label1 instead, which must not close it.
  void clickPicture() { QTest::mouseClick(splash(), Qt::LeftButton, {}, QPoint(200, 200)); }

  FakeSerialLibrary library;
  MessageRecorder recorder;
  std::unique_ptr<Module1> startup;
  // Made in init, right after startup, so it counts every Module1::finished of one test. A count
  // of 0 or 1 tells whether the program ended.
  std::unique_ptr<QSignalSpy> finished;
  // Counts calls to the factory. A 0 proves that no main window was asked for.
  int mainWindowsMade = 0;
  // The splash as the main window was asked for.
  struct {
    // Stays -1 until the factory runs, so a reading taken after the factory ran cannot be mistaken
    // for the default.
    int ticks = -1;
    bool splashActive = true;
    bool splashVisible = false;
  } atMain;
  // Queued by the factory with a zero-delay singleShot, so it runs from the event loop after the
  // window has been built and returned.
  std::function<void()> afterMainShown;
  MessageSink sink;
  UrlRecorder urls;
};

void TestSplash::init() {
  // The fake library can open port 1; splashWaitsForModalBoxOfLoad empties this list to get the
  // load's "no port" box.
  library.openable = {1};
  recorder = MessageRecorder();
  mainWindowsMade = 0;
  // The members live on across test functions, so each one is put back to its start here.
  atMain = {};
  afterMainShown = nullptr;
  sink = nullptr;
  startup = std::make_unique<Module1>([this] {
    ++mainWindowsMade;
    // Takes a snapshot of the splash at the moment the main window is asked for;
    // ticksShowMainThenClose checks it later.
    atMain = {splash()->SplashTicks, Module1::SplashActive, splash()->isVisible()};
    if (afterMainShown) QTimer::singleShot(0, this, afterMainShown);
    auto window = std::make_unique<frmMain>(library, steadyTickSource());
    // The sink is read when the factory runs, not in init, so a test may set it after init, as
    // long as it does so before the main window is asked for.
    window->setMessageSink(sink ? sink : recorder.sink());
    return window;
  });
  finished = std::make_unique<QSignalSpy>(startup.get(), &Module1::finished);
  startup->Main();
  QVERIFY(Module1::SplashActive);
  QVERIFY(splash()->isVisible());
  QCOMPARE(splash()->size(), QSize(801, 712));
  QVERIFY(splash()->windowFlags().testFlag(Qt::FramelessWindowHint));
  QVERIFY(splash()->Timer1.isActive());
  // At 100 ms a tick, kShowMainTick ticks take about kShowMainTick × 0.1 s, for example 1.5 s at
  // 15. The 20 s timeouts below leave room for that.
  QCOMPARE(splash()->Timer1.interval(), 100);
}

void TestSplash::ticksShowMainThenClose() {
  QCOMPARE(splash()->Label1->text(), QStringLiteral("QV52-L 温度变送模块调试软件 Ostrevo V1.0"));
  QCOMPARE(splash()->labURL->text(), QStringLiteral("www.example.com"));
  QCOMPARE(splash()->Frame1->title(), QStringLiteral("版权信息"));

  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
  // Asked for at the 15th tick, with the splash still up; loaded before it appeared.
  QCOMPARE(atMain.ticks, frmSplash::kShowMainTick);
  // SplashActive is already false when the factory runs, although the splash is still visible
  // then.
  QVERIFY(!atMain.splashActive);
  QVERIFY(atMain.splashVisible);
  QVERIFY(startup->mainWindow()->loaded());

  QTRY_VERIFY_WITH_TIMEOUT(!splash()->isVisible(), 20000);
  // Once hidden, the splash has its tick count back at 0 and its timer stopped.
  QCOMPARE(splash()->SplashTicks, 0);
  QVERIFY(!splash()->Timer1.isActive());
  QVERIFY(startup->mainWindow()->isVisible());
  QCOMPARE(mainWindowsMade, 1);
  QCOMPARE(finished->count(), 0);

  startup->mainWindow()->close();
  // With the splash already gone, closing the main window emits finished at once, without waiting
  // on the event loop.
  QCOMPARE(finished->count(), 1);
}

void TestSplash::clickOnPictureBeforeMainEndsProgram() {
  // 300 ms is about three ticks, far short of the tick that asks for the main window.
  QTest::qWait(300);
  clickPicture();
  QVERIFY(!splash()->isVisible());
  QVERIFY(!splash()->Timer1.isActive());
  QCOMPARE(finished->count(), 1);
  // Well past the 15th tick: no main window ever comes.
  QTest::qWait(2000);
  QCOMPARE(mainWindowsMade, 0);
  // SplashActive stays true because the main window was never asked for.
  QVERIFY(Module1::SplashActive);
}

void TestSplash::clickOnPictureAfterMainOnlyClosesSplash() {
  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
  clickPicture();
  QVERIFY(!splash()->isVisible());
  QVERIFY(startup->mainWindow()->isVisible());
  QCOMPARE(finished->count(), 0);
}

void TestSplash::clickOnStripDoesNotClose() {
  QTest::mouseClick(splash()->Frame1, Qt::LeftButton, {}, QPoint(600, 50));
  QTest::mouseClick(splash()->Label1, Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(splash()->isVisible());
  QVERIFY(splash()->Timer1.isActive());
  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
}

void TestSplash::activationAfterMainStopsTimer() {
  bool tickingWhenActivated = false;
  // The user brings the splash to the front right after the main window appeared: it
  // no longer closes itself.
  afterMainShown = [this, &tickingWhenActivated] {
    tickingWhenActivated = splash()->Timer1.isActive();
    // Making the main window active first means the splash's own activation is a real change of
    // active window.
    QApplication::setActiveWindow(startup->mainWindow());
    QApplication::setActiveWindow(splash());
  };
  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(!splash()->Timer1.isActive(), 5000);
  QVERIFY(tickingWhenActivated);
  // A second later, the splash is still up; only the click below hides it.
  QTest::qWait(1000);
  QVERIFY(splash()->isVisible());
  clickPicture();
  QVERIFY(!splash()->isVisible());
  QVERIFY(startup->mainWindow()->isVisible());
}

void TestSplash::linkColoursAndClick() {
  QLabel* link = splash()->labURL;
  const QColor initial = link->palette().color(QPalette::WindowText);
  QCOMPARE(initial, splash()->palette().color(QPalette::WindowText));
  QTest::mouseMove(link, QPoint(3, 3));
  // Hover colours follow mouse events that arrive later, hence QTRY: blue over the link, black
  // once the pointer is on Frame1.
  QTRY_COMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  QTest::mouseMove(splash()->Frame1, QPoint(700, 40));
  QTRY_COMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0));

  urls.opened.clear();
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, 3));
  QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("http://www.example.com"))});
  // The splash stays and keeps ticking.
  QVERIFY(splash()->isVisible());
  QVERIFY(splash()->Timer1.isActive());
}

void TestSplash::closingMainWhileSplashOpenEndsAfterSplash() {
  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
  startup->mainWindow()->close();
  // The main window closing while the splash is up does not end the program yet; finished comes
  // only once the splash has hidden.
  QCOMPARE(finished->count(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!splash()->isVisible(), 20000);
  QCOMPARE(finished->count(), 1);
}

// The load's "no port" box is modal: while it is up, the splash neither ticks nor closes.
void TestSplash::splashWaitsForModalBoxOfLoad() {
  library.openable.clear();
  int boxes = 0;
  sink = [&boxes](const UserMessage&) {
    ++boxes;
    // qWait keeps the event loop running during the box, so the splash's timer events could fire;
    // the checks below show the splash neither closed nor ended the program meanwhile.
    QTest::qWait(1000);  // the user reads the box; events go on meanwhile
  };
  QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() && startup->mainWindow()->isVisible(), 20000);
  // The load shows exactly one box.
  QCOMPARE(boxes, 1);
  QVERIFY(splash()->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!splash()->isVisible(), 20000);
  QVERIFY(startup->mainWindow()->isVisible());
  QCOMPARE(finished->count(), 0);
}

QV52L_UI_TEST_MAIN(TestSplash)
#include "tst_splash.moc"
