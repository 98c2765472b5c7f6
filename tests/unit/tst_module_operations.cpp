// The module session's operations without a port: read planning and what a refused read
// teaches, write grouping, verification by meaning, and a station write that finds the
// module wherever it answers. The line runs on a scripted link that plays the module.

#include "device/register_map.h"
#include "fake_module_link.h"
#include "session/module/module_session.h"
#include "session/module/read_planner.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace qv52l::session;
using namespace qv52l::device;
using qv52l::test::FakeModuleLink;

using Blocks = QList<std::pair<int, int>>;  // start, count

namespace {

constexpr int kWaitMs = 10000;

SettingRef ref(std::string_view name, int channel = kNoChannel) {
  return {findSetting(name), channel};
}

QList<SettingRef> allChannels(std::string_view name) {
  QList<SettingRef> refs;
  for (int n = 0; n < kChannelCount; ++n) refs.append(ref(name, n));
  return refs;
}

std::vector<std::uint16_t> addresses(const QList<SettingRef>& refs) {
  std::vector<std::uint16_t> out;
  for (const SettingRef& r : refs) out.push_back(r.address());
  return out;
}

Blocks blocksOf(const std::vector<Block>& blocks) {
  Blocks out;
  for (const Block& b : blocks) out.append({b.start, b.count});
  return out;
}

// A session on a line over the scripted module.
struct Rig {
  Line line;
  FakeModuleLink* module = nullptr;
  ModuleSession session;

  explicit Rig(int retries = 2) {
    auto fake = std::make_unique<FakeModuleLink>();
    module = fake.get();
    line.open(std::move(fake), Framing::Rtu,
              {QStringLiteral("fake"), {}, 40, retries, kMaxReadCount});
    SessionOptions options;
    options.retries = retries;
    const Error error = session.open(line, options);
    Q_ASSERT(!error);
  }

  template <typename Result, typename Start>
  std::optional<Result> wait(Start start) {
    auto result = std::make_shared<std::optional<Result>>();
    start([result](Result r) { *result = std::move(r); });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs)) return std::nullopt;
    return *result;
  }
};

}  // namespace

class TestModuleOperations : public QObject {
  Q_OBJECT

 private slots:
  void refusalsTeachThePlanner_data();
  void refusalsTeachThePlanner();
  void refusedRegisterLeavesOtherBlocksWhole();
  void writeGrouping_data();
  void writeGrouping();
  void verificationComparesMeaning_data();
  void verificationComparesMeaning();
  void lineWritesReachTheWantedLine_data();
  void lineWritesReachTheWantedLine();
  void stationWriteFindsTheModule_data();
  void stationWriteFindsTheModule();
  void sessionsShareOneLine();
};

// What the module refused, and how the 16 temperatures and the 16 K values are read from
// then on.
void TestModuleOperations::refusalsTeachThePlanner_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("code");
  QTest::addColumn<int>("verdict");  // ReadPlanner::Verdict::Kind
  QTest::addColumn<Blocks>("temperatures");

  using Kind = ReadPlanner::Verdict::Kind;
  QTest::newRow("03 on 16: every later block at most 8")
      << int(RegChannelTemp) << 16 << 3 << int(Kind::Replan)
      << Blocks{{RegChannelTemp, 8}, {RegChannelTemp + 8, 8}};
  QTest::newRow("02 on one known register: it alone is read apart")
      << int(RegChannelTemp + 5) << 1 << 2 << int(Kind::Fail)
      << Blocks{{RegChannelTemp, 5}, {RegChannelTemp + 5, 1}, {RegChannelTemp + 6, 10}};
  QTest::newRow("02 on a register elsewhere: temperatures stay one block")
      << int(RegKValue + 3) << 1 << 2 << int(Kind::Fail) << Blocks{{RegChannelTemp, 16}};
  QTest::newRow("02 on 16 known registers: that block is split, nothing else")
      << int(RegKValue) << 16 << 2 << int(Kind::Split) << Blocks{{RegChannelTemp, 16}};
  QTest::newRow("04: nothing learnt")
      << int(RegChannelTemp) << 16 << 4 << int(Kind::Fail) << Blocks{{RegChannelTemp, 16}};
}

void TestModuleOperations::refusalsTeachThePlanner() {
  QFETCH(int, start);
  QFETCH(int, count);
  QFETCH(int, code);
  QFETCH(int, verdict);
  QFETCH(Blocks, temperatures);
  ReadPlanner planner;
  const Block block{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(count)};
  std::vector<std::uint16_t> wanted;
  for (int a = start; a < start + count; ++a) wanted.push_back(static_cast<std::uint16_t>(a));
  const auto result = planner.refused(block, code, wanted);
  QCOMPARE(int(result.kind), verdict);
  if (result.kind == ReadPlanner::Verdict::Kind::Split) {
    QCOMPARE(blocksOf(result.blocks), (Blocks{{start, count / 2}, {start + count / 2, count / 2}}));
  }
  QCOMPARE(blocksOf(planner.plan(addresses(allChannels("temperature")))), temperatures);
}

// A firmware without one register: the read that covers it names it, and every other
// block stays whole, in that read and in later ones.
void TestModuleOperations::refusedRegisterLeavesOtherBlocksWhole() {
  Rig rig;
  rig.module->refused = {static_cast<std::uint16_t>(RegResistance + 9)};
  const auto first =
      rig.wait<ReadResult>([&](auto done) { rig.session.read(allChannels("resistance"), done); });
  QVERIFY(first);
  QCOMPARE(first->error.failure, Failure::Exception);
  QVERIFY2(first->error.message.contains(QStringLiteral("0x0671")) &&
               first->error.message.contains(QStringLiteral("resistance of channel 10")),
           qPrintable(first->error.message));

  const qsizetype before = rig.module->written.size();
  const auto later = rig.wait<ReadResult>(
      [&](auto done) { rig.session.read(allChannels("temperature") + allChannels("k"), done); });
  QVERIFY(later);
  QVERIFY2(!later->error, qPrintable(later->error.message));
  QCOMPARE(rig.module->written.size() - before, 2);
}

void TestModuleOperations::writeGrouping_data() {
  QTest::addColumn<QList<WriteItem>>("items");
  QTest::addColumn<QList<int>>("counts");  // items per request, in order

  QList<WriteItem> sensors;
  for (int n = 0; n < kChannelCount; ++n) sensors.append({ref("sensor", n), 0x10});
  QList<WriteItem> offsets;
  for (int n = 0; n < kChannelCount; ++n) offsets.append({ref("offset", n), 5});
  QList<WriteItem> reversed(sensors.rbegin(), sensors.rend());
  QTest::newRow("an all-channel block in channel order: one request") << sensors << QList<int>{16};
  QTest::newRow("the same, then one more")
      << sensors + QList<WriteItem>{{ref("k", 2), 7}} << QList<int>{16, 1};
  QTest::newRow("out of channel order: one by one") << reversed << QList<int>(16, 1);
  QTest::newRow("offset has no block write") << offsets << QList<int>(16, 1);
  QTest::newRow("fifteen channels") << sensors.first(15) << QList<int>(15, 1);
}

void TestModuleOperations::writeGrouping() {
  QFETCH(QList<WriteItem>, items);
  QFETCH(QList<int>, counts);
  QList<int> got;
  qsizetype next = 0;
  for (const WriteRequest& r : groupWrites(items)) {
    QCOMPARE(r.first, next);
    next += r.count;
    got.append(static_cast<int>(r.count));
  }
  QCOMPARE(got, counts);
}

// The writes that bring a module to the line's settings: one per setting that differs, in
// the order rate, parity, stop bits, and each taken in turn gives the wanted line. A rate
// the PC runs but the module cannot hold gives none.
void TestModuleOperations::lineWritesReachTheWantedLine_data() {
  QTest::addColumn<LineSettings>("current");
  QTest::addColumn<LineSettings>("wanted");
  QTest::addColumn<QStringList>("written");  // empty with `refused`
  QTest::addColumn<bool>("refused");
  const LineSettings line9600{};
  QTest::newRow("same") << line9600 << line9600 << QStringList{} << false;
  QTest::newRow("rate") << LineSettings{19200} << line9600 << QStringList{"baud"} << false;
  QTest::newRow("all three") << LineSettings{1200, QSerialPort::EvenParity, QSerialPort::TwoStop}
                             << LineSettings{115200, QSerialPort::OddParity,
                                             QSerialPort::OneAndHalfStop}
                             << QStringList{"baud", "parity", "stop-bits"} << false;
  QTest::newRow("parity to none") << LineSettings{9600, QSerialPort::OddParity} << line9600
                                  << QStringList{"parity"} << false;
  QTest::newRow("no rate of the module")
      << line9600 << LineSettings{12345} << QStringList{} << true;
}

void TestModuleOperations::lineWritesReachTheWantedLine() {
  QFETCH(LineSettings, current);
  QFETCH(LineSettings, wanted);
  QFETCH(QStringList, written);
  QFETCH(bool, refused);
  const auto items = lineWrites(current, wanted);
  QCOMPARE(!items.has_value(), refused);
  if (refused) return;
  QStringList names;
  LineSettings line = current;
  for (const WriteItem& item : *items) {
    names << QString::fromLatin1(item.ref.setting->name.data(), item.ref.setting->name.size());
    const auto after = lineAfter(item, line);
    QVERIFY(after.has_value());
    line = *after;
  }
  QCOMPARE(names, written);
  QCOMPARE(line, wanted);
}

// The sensor code is the register's low byte: a module that keeps something in the high
// byte holds what was written.
void TestModuleOperations::verificationComparesMeaning_data() {
  QTest::addColumn<QString>("setting");
  QTest::addColumn<int>("written");
  QTest::addColumn<int>("readBack");
  QTest::addColumn<bool>("verified");
  QTest::newRow("sensor, high byte set") << "sensor" << 0x10 << 0x0110 << true;
  QTest::newRow("sensor, another code") << "sensor" << 0x10 << 0x11 << false;
  QTest::newRow("K, high byte set is another value") << "k" << 0x10 << 0x0110 << false;
  QTest::newRow("station") << "station" << 7 << 7 << true;
}

void TestModuleOperations::verificationComparesMeaning() {
  QFETCH(QString, setting);
  QFETCH(int, written);
  QFETCH(int, readBack);
  QFETCH(bool, verified);
  const Setting* s = findSetting(setting.toStdString());
  const SettingRef target{s, s->scope == Scope::Channel ? 0 : kNoChannel};
  const WriteOutcome outcome{
      {target, static_cast<std::uint16_t>(written)}, true, static_cast<std::uint16_t>(readBack)};
  QCOMPARE(outcome.verified(), verified);
  QCOMPARE(
      sameMeaning(*s, static_cast<std::uint16_t>(written), static_cast<std::uint16_t>(readBack)),
      verified);
}

// The module takes a new station address at once or after a restart; an acknowledgement
// may be lost. The session finds it, says where, and follows it.
void TestModuleOperations::stationWriteFindsTheModule_data() {
  QTest::addColumn<bool>("atOnce");
  QTest::addColumn<int>("lostReplies");
  QTest::addColumn<int>("change");           // LineChange
  QTest::addColumn<int>("station");          // where the session talks to it afterwards
  QTest::addColumn<QList<int>>("requests");  // the stations the requests went to

  // Station 7 is asked first (three attempts, no module there); then the write goes out.
  QTest::newRow("at once") << true << 0 << int(LineChange::AtNewSettings) << 7
                           << QList<int>{7, 7, 7, 1, 7};
  QTest::newRow("after a restart")
      << false << 0 << int(LineChange::PendingRestart) << 1 << QList<int>{7, 7, 7, 1, 7, 7, 7, 1};
  QTest::newRow("at once, acknowledgement lost: retried at the new address")
      << true << 1 << int(LineChange::AtNewSettings) << 7 << QList<int>{7, 7, 7, 1, 7, 7};
  QTest::newRow("after a restart, acknowledgement lost")
      << false << 1 << int(LineChange::PendingRestart) << 1
      << QList<int>{7, 7, 7, 1, 7, 1, 7, 7, 7, 1};
}

void TestModuleOperations::stationWriteFindsTheModule() {
  QFETCH(bool, atOnce);
  QFETCH(int, lostReplies);
  QFETCH(int, change);
  QFETCH(int, station);
  QFETCH(QList<int>, requests);
  Rig rig;
  rig.module->stationAtOnce = atOnce;
  rig.module->lostReplies = lostReplies;

  const auto result = rig.wait<LineSettingResult>([&](auto done) {
    rig.session.writeLineSetting({ref("station"), 7}, done);
  });
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(int(result->change), change);
  QVERIFY(result->outcome.written);
  QCOMPARE(result->outcome.readBack, std::optional<std::uint16_t>(7));
  QCOMPARE(result->station, station);
  QCOMPARE(rig.session.options().station, station);
  QCOMPARE(rig.module->stations(), requests);

  // A plain write of the station says the same, and is not a failure.
  Rig plain;
  plain.module->stationAtOnce = atOnce;
  const auto written = plain.wait<WriteResult>([&](auto done) {
    plain.session.write({{ref("station"), 9}}, done);
  });
  QVERIFY(written);
  QVERIFY2(!written->error, qPrintable(written->error.message));
  QCOMPARE(written->lineChanges.size(), 1);
  QCOMPARE(int(written->lineChanges[0].change),
           atOnce ? int(LineChange::AtNewSettings) : int(LineChange::PendingRestart));
  QVERIFY(written->outcomes[0].verified());
}

// Two modules on one line: each session talks to its own station through the one queue.
void TestModuleOperations::sessionsShareOneLine() {
  Rig rig;
  rig.module->registers[RegRandomId] = 0x1111;
  ModuleSession other;
  SessionOptions options;
  options.station = 1;
  QVERIFY(!other.open(rig.line, options));
  int done = 0;
  rig.session.read({ref("id")}, [&](const ReadResult& r) { done += r.error ? 0 : 1; });
  other.read({ref("id")}, [&](const ReadResult& r) { done += r.error ? 0 : 1; });
  QTRY_COMPARE_WITH_TIMEOUT(done, 2, kWaitMs);
  other.close();
  QVERIFY(rig.line.isOpen());
  QVERIFY(rig.session.isOpen());
}

QTEST_GUILESS_MAIN(TestModuleOperations)
#include "tst_module_operations.moc"
