// Planning of block reads: fewest blocks, the longest block, read-through of registers
// the module serves and of a few it may not.

#include "session/module/block_plan.h"

#include <QList>
#include <QTest>

#include <set>
#include <utility>
#include <vector>

using qv52l::session::Block;
using qv52l::session::BlockLimits;
using qv52l::session::planBlocks;
using qv52l::session::unknownRegisters;

using Blocks = QList<std::pair<int, int>>;  // start, count

namespace {

// The registers of a small module map: 0x1E..0x23 and two 16-register blocks with a
// 4-register hole between them (0x5F0.., 0x604..).
bool known(std::uint16_t a) {
  // Besides the ranges named above, 0x28..0x37 is known too and serves the longest-block rows;
  // 0x600..0x603 is the unknown hole, and 0x20 lies inside the first range.
  return (a >= 0x1E && a <= 0x23) || (a >= 0x5F0 && a < 0x600) || (a >= 0x604 && a < 0x614) ||
         (a >= 0x28 && a < 0x38);
}

// Consecutive addresses from..from+count-1, each cast to 16 bits.
std::vector<std::uint16_t> range(int from, int count) {
  std::vector<std::uint16_t> out;
  for (int a = from; a < from + count; ++a) out.push_back(static_cast<std::uint16_t>(a));
  return out;
}

}  // namespace

class TestBlockPlan : public QObject {
  Q_OBJECT

 private slots:
  void plan_data();
  void plan();
  void unknownRegistersOfABlock();
};

void TestBlockPlan::plan_data() {
  QTest::addColumn<QList<int>>("wanted");
  QTest::addColumn<int>("maxCount");
  QTest::addColumn<int>("maxGap");
  QTest::addColumn<bool>("useKnown");
  QTest::addColumn<Blocks>("expected");

  // Turns range() output into a column value, so two ranges can be joined with +.
  const auto list = [](const std::vector<std::uint16_t>& v) {
    return QList<int>(v.begin(), v.end());
  };
  QTest::newRow("nothing") << QList<int>{} << 125 << 0 << true << Blocks{};
  QTest::newRow("one register") << QList<int>{0x28} << 125 << 0 << true << Blocks{{0x28, 1}};
  QTest::newRow("order and duplicates do not matter")
      << QList<int>{0x2A, 0x28, 0x29, 0x28} << 125 << 0 << false << Blocks{{0x28, 3}};
  // 0x20 is not wanted but is known, so the block runs through 0x1E..0x23 (6 registers) even with
  // maxGap 0.
  QTest::newRow("known register read through, not counted as a gap")
      << QList<int>{0x1E, 0x1F, 0x21, 0x22, 0x23} << 125 << 0 << true << Blocks{{0x1E, 6}};
  // Without the known set, 0x20 is an unknown gap of 1, more than maxGap 0, so the block breaks
  // there.
  QTest::newRow("unknown register splits at gap 0")
      << QList<int>{0x1E, 0x1F, 0x21} << 125 << 0 << false << Blocks{{0x1E, 2}, {0x21, 1}};
  // 0x600..0x603 are 4 unknown registers between the two runs; gap 3 cannot bridge them, while gap
  // 4 joins them into 16+4+16 = 36.
  QTest::newRow("hole of 4 unknown registers, gap 3")
      << list(range(0x5F0, 16)) + list(range(0x604, 16)) << 125 << 3 << true
      << Blocks{{0x5F0, 16}, {0x604, 16}};
  QTest::newRow("hole of 4 unknown registers, gap 4")
      << list(range(0x5F0, 16)) + list(range(0x604, 16)) << 125 << 4 << true << Blocks{{0x5F0, 36}};
  // 16 registers with at most 10 per block: 10 from 0x28, then the remaining 6 from 0x32.
  QTest::newRow("longest block 10")
      << list(range(0x28, 16)) << 10 << 0 << true << Blocks{{0x28, 10}, {0x32, 6}};
  QTest::newRow("longest block 1")
      << QList<int>{0x28, 0x29, 0x2A} << 1 << 0 << true << Blocks{{0x28, 1}, {0x29, 1}, {0x2A, 1}};
  // 0 and 124 span 125 registers, which maxGap 200 lets one block bridge; 0 and 125 would span
  // 126, over maxCount, so each goes alone.
  QTest::newRow("125 registers fit one block")
      << QList<int>{0, 124} << 125 << 200 << false << Blocks{{0, 125}};
  QTest::newRow("126 registers do not")
      << QList<int>{0, 125} << 125 << 200 << false << Blocks{{0, 1}, {125, 1}};
  QTest::newRow("far apart registers")
      << QList<int>{0x28, 0x668} << 125 << 0 << true << Blocks{{0x28, 1}, {0x668, 1}};
  // The block ends at 0xFFFF without its start or count wrapping past 16 bits.
  QTest::newRow("top of the address space")
      << QList<int>{0xFFFE, 0xFFFF} << 125 << 0 << false << Blocks{{0xFFFE, 2}};
}

void TestBlockPlan::plan() {
  QFETCH(QList<int>, wanted);
  QFETCH(int, maxCount);
  QFETCH(int, maxGap);
  QFETCH(bool, useKnown);
  QFETCH(Blocks, expected);

  std::vector<std::uint16_t> addresses;
  for (const int a : wanted) addresses.push_back(static_cast<std::uint16_t>(a));
  // The third field is the known-register test; when left empty, every unwanted register counts
  // toward the gap.
  BlockLimits limits{maxCount, maxGap, {}};
  if (useKnown) limits.known = known;
  Blocks got;
  for (const Block& b : planBlocks(addresses, limits)) got.append({b.start, b.count});
  QCOMPARE(got, expected);

  // Every wanted register is covered, and nothing else is asked for beyond the limits.
  for (const std::uint16_t a : addresses) {
    // Only coverage is checked here; the block boundaries are already fixed by the comparison
    // above.
    QVERIFY(std::any_of(got.begin(), got.end(),
                        [a](const auto& b) { return a >= b.first && a < b.first + b.second; }));
  }
}

void TestBlockPlan::unknownRegistersOfABlock() {
  const std::vector<std::uint16_t> wanted{0x5F0, 0x613};
  // The 36-register block holds 2 wanted registers; with known, only the hole 0x600..0x603 counts
  // (4), and without it all the other 34 do.
  QCOMPARE(unknownRegisters({0x5F0, 36}, wanted, known), 4);
  QCOMPARE(unknownRegisters({0x5F0, 36}, wanted, {}), 34);
  // Every register of 0x1E..0x23 is known, so none counts even when nothing is wanted.
  QCOMPARE(unknownRegisters({0x1E, 6}, {}, known), 0);
}

QTEST_GUILESS_MAIN(TestBlockPlan)
#include "tst_block_plan.moc"
