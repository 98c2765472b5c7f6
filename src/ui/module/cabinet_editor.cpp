/*
 * A dialog for editing a cabinet file's project name, cabinet name, module names, channel tags and
 * channel descriptions, with a form on top and a table below. The constructor lays each station
 * out as 16 consecutive table rows. file() reads those rows back into a copy of the file it was
 * given, using the same row arithmetic. accept() turns that copy into text and runs it through the
 * cabinet file's parser, and closes the dialog only when parsing succeeds; otherwise it shows the
 * parser's reason under the table.
 */
#include "ui/module/cabinet_editor.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv52l::ui {

namespace {

const QString kTitle = QStringLiteral("编辑标签");
const QString kProject = QStringLiteral("项目");
const QString kCabinet = QStringLiteral("机柜");
const QStringList kHeaders = {QStringLiteral("通道"), QStringLiteral("模块名称"),
                              QStringLiteral("位号"), QStringLiteral("描述")};
const QString kRefused = QStringLiteral("无法保存：%1");

constexpr int kChannels = 16;

// Channel places, and the name cells of every channel but the first, are made read-only, so a
// module's name can only be typed on its first row, which is where file() reads it.
QTableWidgetItem* fixedItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

// A row or column without an item yields an empty string, and text is trimmed so spaces typed
// around a tag never reach the saved file.
QString cellText(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text().trimmed() : QString();
}

}  // namespace

CabinetEditor::CabinetEditor(const session::CabinetFile& file, QWidget* parent)
    : QDialog(parent), file_(file) {
  setObjectName(QStringLiteral("cabinetEditor"));
  setWindowTitle(kTitle);
  auto* form = new QFormLayout;
  projectEdit = new QLineEdit(file.project, this);
  projectEdit->setObjectName(QStringLiteral("projectEdit"));
  cabinetEdit = new QLineEdit(file.cabinet, this);
  cabinetEdit->setObjectName(QStringLiteral("cabinetEdit"));
  form->addRow(kProject, projectEdit);
  form->addRow(kCabinet, cabinetEdit);

  // One row per channel, so 3 stations give 48 rows. A channel's row is its station index × 16 +
  // its channel, and file() uses the same arithmetic, so the two must change together.
  table = new QTableWidget(static_cast<int>(file.stations.size()) * kChannels, 4, this);
  table->setObjectName(QStringLiteral("tagTable"));
  table->setHorizontalHeaderLabels(kHeaders);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  for (qsizetype s = 0; s < file.stations.size(); ++s) {
    const session::CabinetStation& station = file.stations.at(s);
    for (int ch = 0; ch < kChannels; ++ch) {
      const int row = static_cast<int>(s) * kChannels + ch;
      table->setItem(row, PlaceColumn, fixedItem(session::channelPlace(station.station, ch)));
      // The module's name once, on its first channel.
      table->setItem(row, NameColumn,
                     ch == 0 ? new QTableWidgetItem(station.name) : fixedItem(QString()));
      // Channel entries are indexed 0 to 15 here, the same range file() writes back into.
      const auto index = static_cast<std::size_t>(ch);
      table->setItem(row, TagColumn, new QTableWidgetItem(station.channels[index].tag));
      table->setItem(row, DescriptionColumn,
                     new QTableWidgetItem(station.channels[index].description));
    }
  }
  table->resizeColumnsToContents();
  // Keeps the tag column at least 120 pixels wide even when every tag is empty, so there is room
  // to type one.
  table->setColumnWidth(TagColumn, std::max(table->columnWidth(TagColumn), 120));

  problem = new QLabel(this);
  problem->setObjectName(QStringLiteral("problemText"));
  problem->setWordWrap(true);
  problem->setStyleSheet(QStringLiteral("color: #b00000"));
  // Stays hidden until accept() refuses the edited file.
  problem->hide();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CabinetEditor::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CabinetEditor::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(table, 1);
  layout->addWidget(problem);
  layout->addWidget(buttons);
  resize(640, 560);
}

session::CabinetFile CabinetEditor::file() const {
  // Starting from a copy of the original keeps every field the dialog never shows. Only the
  // project, cabinet, names, tags and descriptions are overwritten.
  session::CabinetFile edited = file_;
  edited.project = projectEdit->text().trimmed();
  edited.cabinet = cabinetEdit->text().trimmed();
  for (qsizetype s = 0; s < edited.stations.size(); ++s) {
    session::CabinetStation& station = edited.stations[s];
    const int first = static_cast<int>(s) * kChannels;
    // For example, station 2's name comes from row 32 only; the other 15 name cells of that
    // station are ignored.
    station.name = cellText(table, first, NameColumn);
    for (int ch = 0; ch < kChannels; ++ch) {
      const auto index = static_cast<std::size_t>(ch);
      station.channels[index].tag = cellText(table, first + ch, TagColumn);
      station.channels[index].description = cellText(table, first + ch, DescriptionColumn);
    }
  }
  return edited;
}

void CabinetEditor::accept() {
  // The reader's own rules, so that the file saved is one that opens again.
  const auto read =
      session::parseCabinetFile(session::cabinetFileText(file()), session::Wording::Chinese);
  // A QString alternative holds the parser's reason. The dialog stays open with that reason shown,
  // and nothing is taken.
  if (const auto* reason = std::get_if<QString>(&read)) {
    problem->setText(kRefused.arg(*reason));
    problem->show();
    return;
  }
  // Reached only after a successful parse, so whoever calls file() after exec() gets text that
  // parses again.
  QDialog::accept();
}

}  // namespace qv52l::ui
