// A short seeded campaign of reads, backups, restores and sweeps by the qv52l program,
// each under a fault of a real line drawn at random: not one success may report what the
// module does not hold, and every failure says so. QV52L_CAMPAIGN_SEED and
// QV52L_CAMPAIGN_OPERATIONS run another seed or a longer campaign (the benchmark runs a
// long one).

#include "cli_rig.h"
#include "trust_campaign.h"

#include <QObject>
#include <QTest>

using namespace qv52l;
using namespace qv52l::test;

class TestCliTrustCampaign : public QObject {
  Q_OBJECT

 private slots:
  void noSilentWrongResult();
};

void TestCliTrustCampaign::noSilentWrongResult() {
  const auto fromEnvironment = [](const char* name, int otherwise) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : otherwise;
  };
  const auto seed = static_cast<std::uint32_t>(fromEnvironment("QV52L_CAMPAIGN_SEED", 20261214));
  const int operations = fromEnvironment("QV52L_CAMPAIGN_OPERATIONS", 16);
  emu::EmulatorOptions options;
  options.stations = {std::begin(TrustCampaign::kStations), std::end(TrustCampaign::kStations)};
  options.wireTime = true;
  auto emulator = startCliEmulator(options);
  QVERIFY(emulator);
  CliRig rig;
  rig.pin(QString::fromStdString(emulator->portPath()));
  TrustCampaign campaign(seed, *emulator, rig);
  const CampaignFigures figures = campaign.run(operations);
  qInfo("seed %u: %s", seed, qPrintable(describe(figures)));
  for (const QString& problem : figures.problems) qWarning("%s", qPrintable(problem));
  QCOMPARE(figures.silentWrong, 0);
  QCOMPARE(figures.dishonestFailure, 0);
  QVERIFY(figures.problems.isEmpty());
  QCOMPARE(figures.operations, operations);
}

QTEST_GUILESS_MAIN(TestCliTrustCampaign)
#include "tst_cli_trust_campaign.moc"
