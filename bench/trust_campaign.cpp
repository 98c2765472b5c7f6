// The long campaign: whole-module work by the qv52l program under random faults of a real
// line (late replies, replies byte by byte, a slow station, silence after a write, an
// echoing adapter), each result held against the module's registers read politely
// afterwards. Prints the figures; exits 1 when any success reported what the module does
// not hold, or a failure left a false result behind.
//
// Usage: bench_trust_campaign [--operations N] [--seed S]   (run from the build folder)

#include "trust_campaign.h"
#include "bench_support.h"

#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int operations = qv52l::bench::argument(argc, argv, "--operations", 200);
  const auto seed = static_cast<std::uint32_t>(qv52l::bench::argument(argc, argv, "--seed", 1));
  qv52l::emu::EmulatorOptions options;
  options.stations = {std::begin(qv52l::test::TrustCampaign::kStations),
                      std::end(qv52l::test::TrustCampaign::kStations)};
  options.wireTime = true;
  auto emulator = qv52l::test::startCliEmulator(options);
  if (!emulator) return 1;
  qv52l::test::CliRig rig;
  rig.pin(QString::fromStdString(emulator->portPath()));
  qv52l::test::TrustCampaign campaign(seed, *emulator, rig);
  const qv52l::test::CampaignFigures figures = campaign.run(operations);
  for (const QString& problem : figures.problems) std::printf("%s\n", qPrintable(problem));
  std::printf("seed %u: %s\n", seed, qPrintable(qv52l::test::describe(figures)));
  return figures.silentWrong == 0 && figures.dishonestFailure == 0 ? 0 : 1;
}
