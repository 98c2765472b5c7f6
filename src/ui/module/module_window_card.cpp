/*
 * Builds and fills the module card, a group box of six read-only, mouse-selectable labels for
 * station, rate, parity, stop bits, temperature and id. createModuleCard must run before
 * showModuleCard, because showModuleCard writes through the label pointers that createModuleCard
 * stores. showModuleCard merges each read into the card_ store and then displays what the store
 * holds. clearModuleCard empties the store before showing, so every label goes blank.
 */
#include "ui/module/module_window.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>

namespace qv52l::ui {

using parts::moduleSetting;
using session::RegisterValues;
using session::SettingRef;

QGroupBox* ModuleWindow::createModuleCard(QWidget* parent) {
  auto* card = new QGroupBox(texts::kModule, parent);
  auto* cardLayout = new QFormLayout(card);
  const auto cardRow = [card, cardLayout](const QString& title, const char* name) {
    auto* value = new QLabel(card);
    value->setObjectName(QString::fromLatin1(name));
    value->setMinimumWidth(90);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardLayout->addRow(title, value);
    return value;
  };
  cardStation = cardRow(texts::kStation, "cardStation");
  cardRate = cardRow(texts::kRate, "cardRate");
  cardParity = cardRow(texts::kParity, "cardParity");
  cardStopBits = cardRow(texts::kStopBits, "cardStopBits");
  cardTemperature = cardRow(texts::kModuleTemperature, "cardTemperature");
  cardId = cardRow(texts::kId, "cardId");
  return card;
}

void ModuleWindow::showModuleCard(const RegisterValues& values) {
  const auto show = [this, &values](QLabel* label, const char* name) {
    const SettingRef ref = moduleSetting(name);
    // A setting missing from this read keeps the value an earlier read stored. A label is blank
    // only while card_ has never held its setting.
    if (const auto raw = values.get(ref)) card_.set(ref, *raw);
    const auto raw = card_.get(ref);
    label->setText(raw ? ChannelTableModel::valueText(*ref.setting, *raw) : QString());
  };
  show(cardStation, "station");
  show(cardRate, "baud");
  show(cardParity, "parity");
  show(cardStopBits, "stop-bits");
  show(cardTemperature, "module-temperature");
  show(cardId, "id");
}

void ModuleWindow::clearModuleCard() {
  // Without this reset, showModuleCard({}) would go on showing the previous values.
  card_ = {};
  showModuleCard({});
}

}  // namespace qv52l::ui
