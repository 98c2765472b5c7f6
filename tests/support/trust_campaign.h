#pragma once

// A seeded campaign of whole-module work under the faults of a real line: reads, backups,
// restores and sweeps by the qv52l program against the emulator, each under a fault drawn
// at random (a reply late by a few hundred ms, replies byte by byte, one slow station,
// silence after a write, an echoing adapter). After each operation the faults are taken
// away and the module is read again politely; that reading is the truth the operation's
// own result is held against:
// - an operation that exits 0 reports exactly what the module holds (a backup's file, a
//   read's values, a sweep's stations) or, for a restore, left the module holding the file;
// - one that fails exits with a code that says so and says what on stderr, and a backup
//   that fails leaves no file behind.
// Header-only: the test runs a short campaign, the benchmark a long one.

#include "cli_rig.h"
#include "emulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace qv52l::test {

struct CampaignFigures {
  int operations = 0;
  int faulted = 0;           // operations run under a fault
  int succeeded = 0;         // exit 0
  int recovered = 0;         // exit 0 under a fault
  int failedHonestly = 0;    // non-zero exit, with a message, nothing false left behind
  int silentWrong = 0;       // exit 0 with a result the module does not hold: must stay 0
  int dishonestFailure = 0;  // a failure that left a false result or said nothing
  std::map<QString, int> byFault;
  QStringList problems;  // what went wrong, for the log
};

class TrustCampaign {
 public:
  static constexpr int kStations[] = {1, 2, 3};

  TrustCampaign(std::uint32_t seed, emu::Emulator& emulator, const CliRig& rig)
      : random_(seed), emulator_(emulator), rig_(rig) {}

  CampaignFigures run(int operations) {
    for (int i = 0; i < operations; ++i) step(i);
    return figures_;
  }

 private:
  struct Fault {
    QString name;
    emu::Faults faults;
    int settleMs = 0;  // how long its effects may outlast the operation
  };

  int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }

  Fault drawFault(int station) {
    emu::Faults f;
    switch (pick(0, 5)) {
      case 0:
        return {QStringLiteral("none"), f, 0};
      case 1:
        f.lateMs = pick(300, 900);
        f.lateEvery = pick(1, 6);
        return {QStringLiteral("late"), f, f.lateMs * 3};
      case 2:
        f.byteByByte = true;
        return {QStringLiteral("byte-by-byte"), f, 200};
      case 3:
        f.slowStation = station;
        f.slowMs = pick(50, 400);
        return {QStringLiteral("slow station"), f, f.slowMs * 3};
      case 4:
        f.silenceAfterWrite = pick(1, 3);
        f.silenceMs = pick(300, 2000);
        return {QStringLiteral("silence after write"), f, f.silenceMs};
      default:
        f.echo = true;
        return {QStringLiteral("echo"), f, 100};
    }
  }

  QStringList at(int station) const {
    return {QStringLiteral("--station"), QString::number(station), QStringLiteral("--port"),
            QStringLiteral("COM1")};
  }

  // The module's settings as a polite backup reads them: the truth.
  QJsonObject truth(int station) {
    const QString path = dir_.filePath(QStringLiteral("truth.json"));
    QFile::remove(path);
    const CliRun r = rig_.run(QStringList{QStringLiteral("backup"), QStringLiteral("-o"), path,
                                          QStringLiteral("--verbose")} +
                              at(station));
    lastTruth_ = r;
    if (r.exitCode != 0) {
      figures_.problems << QStringLiteral("polite backup failed: %1").arg(r.describe());
      return {};
    }
    return settingsOf(path);
  }

  static QJsonObject settingsOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonObject backup = QJsonDocument::fromJson(file.readAll()).object();
    backup.remove(QStringLiteral("saved"));
    return backup;
  }

  void judge(const QString& what, const Fault& fault, const CliRun& r, bool right, bool leftFalse) {
    ++figures_.operations;
    if (fault.name != QStringLiteral("none")) ++figures_.faulted;
    ++figures_.byFault[fault.name];
    const QString context = QStringLiteral("%1 under %2").arg(what, fault.name);
    if (r.exitCode == 0) {
      ++figures_.succeeded;
      if (fault.name != QStringLiteral("none")) ++figures_.recovered;
      if (!right) {
        ++figures_.silentWrong;
        figures_.problems << QStringLiteral("SILENT WRONG: %1: %2\nthe polite reading: %3")
                                 .arg(context, r.describe(), lastTruth_.describe());
      }
      return;
    }
    if (r.exitCode > 0 && !r.err.trimmed().isEmpty() && !leftFalse) {
      ++figures_.failedHonestly;
      return;
    }
    ++figures_.dishonestFailure;
    figures_.problems << QStringLiteral("DISHONEST FAILURE: %1: %2").arg(context, r.describe());
  }

  void step(int index) {
    const int station = kStations[pick(0, 2)];
    const Fault fault = drawFault(station);
    emulator_.setFaults(fault.faults);
    switch (pick(0, 3)) {
      case 0:
        backup(index, station, fault);
        break;
      case 1:
        restore(index, station, fault);
        break;
      case 2:
        read(station, fault);
        break;
      default:
        sweep(fault);
        break;
    }
  }

  // Faults off, and time for what they held back to have crossed the line.
  void settle(const Fault& fault) {
    emulator_.setFaults({});
    QTest::qWait(fault.settleMs + 50);
  }

  void backup(int index, int station, const Fault& fault) {
    const QString path = dir_.filePath(QStringLiteral("backup-%1.json").arg(index));
    const CliRun r = rig_.run(QStringList{QStringLiteral("backup"), QStringLiteral("-o"), path,
                                          QStringLiteral("--verbose")} +
                              at(station));
    settle(fault);
    const bool written = QFile::exists(path);
    judge(QStringLiteral("backup of station %1").arg(station), fault, r,
          written && settingsOf(path) == truth(station), r.exitCode != 0 && written);
  }

  void restore(int index, int station, const Fault& fault) {
    // A file that differs from the module in a few channel settings.
    emulator_.setFaults({});
    QJsonObject file = truth(station);
    QJsonArray channels = file.value(QStringLiteral("channels")).toArray();
    for (int n = pick(1, 4); n > 0; --n) {
      const int channel = pick(0, 15);
      QJsonObject c = channels[channel].toObject();
      c[QStringLiteral("offset")] = pick(-200, 200) / 10.0;
      c[QStringLiteral("k")] = pick(0, 9999);
      channels[channel] = c;
    }
    file[QStringLiteral("channels")] = channels;
    const QString path = dir_.filePath(QStringLiteral("restore-%1.json").arg(index));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QJsonDocument(file).toJson());
    out.close();
    emulator_.setFaults(fault.faults);
    const CliRun r = rig_.run(QStringList{QStringLiteral("restore"), path} + at(station));
    settle(fault);
    const QJsonObject after = truth(station);
    judge(QStringLiteral("restore of station %1").arg(station), fault, r,
          after.value(QStringLiteral("channels")) == file.value(QStringLiteral("channels")), false);
  }

  void read(int station, const Fault& fault) {
    const QString setting = pick(0, 1) == 0 ? QStringLiteral("offset") : QStringLiteral("k");
    const CliRun r = rig_.run(
        QStringList{QStringLiteral("read"), setting, QStringLiteral("--json")} + at(station));
    settle(fault);
    const QJsonArray read = r.json().value(setting).toArray();
    const QJsonArray channels = truth(station).value(QStringLiteral("channels")).toArray();
    bool right = read.size() == channels.size() && !channels.isEmpty();
    for (qsizetype i = 0; right && i < read.size(); ++i) {
      right = read[i] == channels[i].toObject().value(setting);
    }
    judge(QStringLiteral("read %1 of station %2").arg(setting).arg(station), fault, r, right,
          false);
  }

  void sweep(const Fault& fault) {
    const CliRun r =
        rig_.run({QStringLiteral("scan"), QStringLiteral("--rates"), QStringLiteral("9600"),
                  QStringLiteral("--stations"), QStringLiteral("1-5"), QStringLiteral("--json"),
                  // The sweep's own 20 ms turnaround is for speed; this is about trust, on
                  // a machine that may be busy with other builds.
                  QStringLiteral("--turnaround"), QStringLiteral("100"),
                  QStringLiteral("--verbose"), QStringLiteral("--port"), QStringLiteral("COM1")});
    settle(fault);
    QList<int> found;
    const QJsonArray modules = r.json().value(QStringLiteral("modules")).toArray();
    for (const QJsonValue& m : modules)
      found << m.toObject().value(QStringLiteral("station")).toInt();
    std::sort(found.begin(), found.end());
    // A sweep reports what answered in its time: a module held back by a fault may be
    // missing, never one that is not there, and never one found twice.
    bool right = found.size() == QSet<int>(found.begin(), found.end()).size();
    for (const int s : found)
      right =
          right && std::find(std::begin(kStations), std::end(kStations), s) != std::end(kStations);
    const bool polite = fault.name == QStringLiteral("none") ||
                        fault.name == QStringLiteral("echo") ||
                        fault.name == QStringLiteral("byte-by-byte");
    if (polite) right = right && found == QList<int>(std::begin(kStations), std::end(kStations));
    judge(QStringLiteral("sweep"), fault, r, right, false);
  }

  std::mt19937 random_;
  emu::Emulator& emulator_;
  const CliRig& rig_;
  QTemporaryDir dir_;
  CampaignFigures figures_;
  CliRun lastTruth_;  // the polite backup last taken, for the log
};

inline QString describe(const CampaignFigures& f) {
  QStringList faults;
  for (const auto& [name, count] : f.byFault)
    faults << QStringLiteral("%1 %2").arg(name).arg(count);
  return QStringLiteral(
             "%1 operations (%2 under a fault: %3); %4 succeeded, %5 of them after recovering "
             "from a fault; %6 failed and said so; silent wrong results: %7; dishonest "
             "failures: %8")
      .arg(f.operations)
      .arg(f.faulted)
      .arg(faults.join(QStringLiteral(", ")))
      .arg(f.succeeded)
      .arg(f.recovered)
      .arg(f.failedHonestly)
      .arg(f.silentWrong)
      .arg(f.dishonestFailure);
}

}  // namespace qv52l::test
