#include "session/jobs/temperature_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace ses = qv52l::session;
using Kind = ses::LogRefusal::Kind;

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write the fixture %s", qPrintable(path));
  }
}

// What every file of a folder holds, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QDir& folder) {
  QMap<QString, QByteArray> files;
  for (const QString& name :
       folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    files.insert(name, contents(folder.filePath(name)));
  }
  return files;
}

// A configuration file's text as watch writes it beside a log.
QByteArray config(int offset) {
  return QStringLiteral(R"({"format": "qv52l-module", "version": 1, "channels": [%1]})")
      .arg(offset)
      .toUtf8();
}

ses::ModuleCycle cycle(std::uint16_t raw) {
  ses::ModuleCycle module{true, {}, 12.5};
  module.temperatures.fill(raw);
  return module;
}

QStringList values(std::uint16_t raw) {
  return ses::logValues(QDateTime(QDate(2026, 12, 14), QTime(8, 0)), {cycle(raw)});
}

}  // namespace

class TestTemperatureLog : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(files_.isValid()); }
  void cleanup() {
    QDir(files_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(files_.path()));
  }

  // A log that cannot be written is refused before anything is replaced: yesterday's log
  // and its configuration stay as they were, and no file is left behind.
  void refusedBeforeAnythingIsReplaced_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("checkRefuses");  // the file the check names; "": it passes
    QTest::addColumn<QString>("startRefuses");
    QTest::newRow("no such folder") << ""
                                    << "gone/log.csv"
                                    << "gone/log.csv";
    QTest::newRow("configuration taken by a folder") << "folder"
                                                     << "log.module.json"
                                                     << "log.module.json";
    // Seen only on opening: the configuration must not have been replaced by then.
    QTest::newRow("log a link into no folder") << "link"
                                               << ""
                                               << "log.csv";
  }
  void refusedBeforeAnythingIsReplaced() {
    QFETCH(QString, fixture);
    QFETCH(QString, checkRefuses);
    QFETCH(QString, startRefuses);
    const QDir folder(files_.path());
    QString path = folder.filePath("log.csv");
    if (fixture.isEmpty()) path = folder.filePath("gone/log.csv");
    if (fixture == "folder") {
      put(path, "time,CH1\n2026-01-01T00:00:00.000Z,21.5\n");
      QVERIFY(folder.mkpath("log.module.json/inside"));
    }
    if (fixture == "link") {
      put(folder.filePath("log.module.json"), config(1));
      QVERIFY(QFile::link(folder.filePath("gone/log.csv"), path));
    }
    const auto before = snapshot(folder);

    ses::TemperatureLog log(path, ses::logColumns());
    const auto mode = log.modeFor(ses::LogMode::Overwrite);
    const auto* refusal = std::get_if<ses::LogRefusal>(&mode);
    QCOMPARE(refusal ? refusal->path : QString(),
             checkRefuses.isEmpty() ? QString() : folder.filePath(checkRefuses));
    if (refusal) QCOMPARE(refusal->kind, Kind::CannotWrite);
    const auto started = log.start(config(2), ses::LogMode::Overwrite);
    QVERIFY(started);
    QCOMPARE(started->kind, Kind::CannotWrite);
    QCOMPARE(started->path, folder.filePath(startRefuses));
    QVERIFY(!started->reason.isEmpty());
    QVERIFY(!log.isOpen());
    QCOMPARE(snapshot(folder), before);
  }

  // A log there already: the mode it starts in, or why it does not.
  void existingLog_data() {
    QTest::addColumn<QByteArray>("there");  // "": no file
    QTest::addColumn<ses::LogMode>("asked");
    QTest::addColumn<int>("mode");  // the LogMode it starts in, or -1 for a refusal
    QTest::addColumn<Kind>("refusal");
    const QByteArray mine = ses::csvHeader().toUtf8() + "2026-01-01T00:00:00.000Z,21.5\n";
    const QByteArray several = ses::busCsvHeader({1, 2}).toUtf8() + "x\n";
    const int refused = -1;
    const auto as = [](ses::LogMode mode) { return static_cast<int>(mode); };
    QTest::newRow("none, append asked")
        << QByteArray() << ses::LogMode::Append << as(ses::LogMode::New) << Kind::Exists;
    QTest::newRow("empty file") << QByteArray("") << ses::LogMode::New << as(ses::LogMode::New)
                                << Kind::Exists;
    QTest::newRow("neither asked") << mine << ses::LogMode::New << refused << Kind::Exists;
    QTest::newRow("append") << mine << ses::LogMode::Append << as(ses::LogMode::Append)
                            << Kind::Exists;
    QTest::newRow("append, other header")
        << several << ses::LogMode::Append << refused << Kind::OtherColumns;
    QTest::newRow("overwrite, other header")
        << several << ses::LogMode::Overwrite << as(ses::LogMode::Overwrite) << Kind::Exists;
  }
  void existingLog() {
    QFETCH(QByteArray, there);
    QFETCH(ses::LogMode, asked);
    QFETCH(int, mode);
    QFETCH(Kind, refusal);
    const QString path = QDir(files_.path()).filePath("log.csv");
    if (!there.isNull()) put(path, there);
    const ses::TemperatureLog log(path, ses::logColumns());
    const auto result = log.modeFor(asked);
    if (mode >= 0) {
      QVERIFY(std::holds_alternative<ses::LogMode>(result));
      QCOMPARE(static_cast<int>(std::get<ses::LogMode>(result)), mode);
      return;
    }
    const auto& said = std::get<ses::LogRefusal>(result);
    QCOMPARE(said.kind, refusal);
    QCOMPARE(said.path, path);
    if (refusal == Kind::OtherColumns) {
      QCOMPARE(said.found.stations, (QList<int>{1, 2}));
      QVERIFY(said.wanted.oneModule);
    }
  }

  // Going on in a log: the header is not written again, a last line cut short is ended,
  // and a configuration that differs from the one beside the log refuses, both untouched.
  void append() {
    const QDir folder(files_.path());
    const QString path = folder.filePath("log.csv");
    const QByteArray cut = ses::csvHeader().toUtf8() + "2026-01-01T00:00:00.000Z,21.";
    put(path, cut);
    put(folder.filePath("log.module.json"), config(1));
    {
      ses::TemperatureLog other(path, ses::logColumns());
      const auto refusal = other.start(config(2), ses::LogMode::Append);
      QVERIFY(refusal);
      QCOMPARE(refusal->kind, Kind::OtherConfiguration);
      QCOMPARE(contents(path), cut);
    }
    ses::TemperatureLog log(path, ses::logColumns());
    QVERIFY(!log.start(config(1), ses::LogMode::Append));
    QVERIFY(!log.append(values(215)));
    QCOMPARE(contents(path), cut + "\n" + ses::csvRow(values(215)).toUtf8());
    QCOMPARE(contents(folder.filePath("log.module.json")), config(1));
  }

  // Each file a rotation starts has its own header (with the line of tags before it, when
  // the columns are named) and configuration; a file that holds something is never replaced.
  void rotation_data() {
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<QStringList>("logs");   // the files, in the order they are started
    QTest::addColumn<QStringList>("names");  // the line of tags; empty: none
    QTest::newRow("size") << "1K" << QStringList{"log.csv", "log-3.csv", "log-4.csv"}
                          << QStringList{};
    QTest::newRow("daily") << "daily"
                           << QStringList{"log-20261214.csv", "log-20261215.csv",
                                          "log-20261216.csv"}
                           << QStringList{};
    QStringList names = ses::logColumns();
    names[1] = QStringLiteral("TT-101");
    QTest::newRow("size, named by tags")
        << "1K" << QStringList{"log.csv", "log-3.csv", "log-4.csv"} << names;
  }
  void rotation() {
    QFETCH(QString, rotate);
    QFETCH(QStringList, logs);
    QFETCH(QStringList, names);
    const QDir folder(files_.path());
    put(folder.filePath("log-2.csv"), "kept");
    const auto rotation = ses::rotationOf(rotate);
    QVERIFY(rotation);
    ses::TemperatureLog log(folder.filePath("log.csv"), ses::logColumns(), *rotation, names);
    QDate day(2026, 12, 14);
    log.setToday([&day] { return day; });
    QVERIFY(!log.start(config(1), ses::LogMode::New));
    // Enough lines for three files of 1K; a day for each third of them.
    const int lines = 2 * 1024 / static_cast<int>(ses::csvRow(values(215)).size()) + 2;
    QStringList started{QFileInfo(log.path()).fileName()};
    for (int n = 1; n <= lines; ++n) {
      if (n == lines / 3 || n == 2 * lines / 3) day = day.addDays(1);
      QVERIFY(!log.append(values(static_cast<std::uint16_t>(n))));
      const QString name = QFileInfo(log.path()).fileName();
      if (started.last() != name) started << name;
    }
    QCOMPARE(started.mid(0, 3), logs);
    QCOMPARE(contents(folder.filePath("log-2.csv")), QByteArray("kept"));
    int logged = 0;
    for (const QString& name : started) {
      QList<QByteArray> rows = contents(folder.filePath(name)).split('\n');
      if (!names.isEmpty()) QCOMPARE(rows.takeFirst() + '\n', ses::csvRow(names).toUtf8());
      QCOMPARE(rows.first() + '\n', ses::csvHeader().toUtf8());
      logged += static_cast<int>(rows.size()) - 2;  // the header, the empty end
      QCOMPARE(contents(ses::sidecarPath(folder.filePath(name))), config(1));
    }
    QCOMPARE(logged, lines);
  }

  void rotationOf_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");  // -1: refused, 0: daily
    QTest::newRow("daily") << "Daily" << qint64{0};
    QTest::newRow("kilobytes") << "1k" << qint64{1024};
    QTest::newRow("megabytes") << "10MB" << qint64{10} * 1024 * 1024;
    QTest::newRow("gigabytes") << "2G" << qint64{2} * 1024 * 1024 * 1024;
    QTest::newRow("below a line") << "1023" << qint64{-1};
    QTest::newRow("weekly") << "weekly" << qint64{-1};
    QTest::newRow("negative") << "-5M" << qint64{-1};
  }
  void rotationOf() {
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    const auto rotation = ses::rotationOf(text);
    QCOMPARE(rotation.has_value(), bytes >= 0);
    if (!rotation) return;
    QCOMPARE(rotation->kind,
             bytes == 0 ? ses::LogRotation::Kind::Daily : ses::LogRotation::Kind::Size);
    QCOMPARE(rotation->bytes, bytes);
  }

 private:
  QTemporaryDir files_;
};

QTEST_GUILESS_MAIN(TestTemperatureLog)
#include "tst_temperature_log.moc"
