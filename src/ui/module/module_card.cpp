/*
 * Builds the module card's six labelled rows and fills them from register values. Each read is
 * merged into the values the card holds, so a setting that a later read lacks keeps its last shown
 * text. clear empties the held values first and then shows an empty set, which blanks every row.
 */
#include "ui/module/module_card.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include <QFormLayout>
#include <QLabel>

namespace qv52l::ui {

using parts::moduleSetting;
using session::RegisterValues;
using session::SettingRef;

ModuleCard::ModuleCard(QWidget* parent) : QGroupBox(texts::kModule, parent) {
  auto* cardLayout = new QFormLayout(this);
  // Each row is a selectable label named for tests, so the ID or station can be copied off the
  // card.
  const auto cardRow = [this, cardLayout](const QString& title, const char* name) {
    auto* value = new QLabel(this);
    value->setObjectName(QString::fromLatin1(name));
    value->setMinimumWidth(90);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardLayout->addRow(title, value);
    return value;
  };
  station = cardRow(texts::kStation, "cardStation");
  rate = cardRow(texts::kRate, "cardRate");
  parity = cardRow(texts::kParity, "cardParity");
  stopBits = cardRow(texts::kStopBits, "cardStopBits");
  temperature = cardRow(texts::kModuleTemperature, "cardTemperature");
  id = cardRow(texts::kId, "cardId");
}

void ModuleCard::showValues(const RegisterValues& values) {
  const auto show = [this, &values](QLabel* label, const char* name) {
    const SettingRef ref = moduleSetting(name);
    // Merge first, then show what is held: a value absent from this read leaves the earlier one in
    // place.
    if (const auto raw = values.get(ref)) values_.set(ref, *raw);
    const auto raw = values_.get(ref);
    // A setting never read shows an empty label rather than a stale or zero value.
    label->setText(raw ? ChannelTableModel::valueText(*ref.setting, *raw) : QString());
  };
  show(station, "station");
  show(rate, "baud");
  show(parity, "parity");
  show(stopBits, "stop-bits");
  show(temperature, "module-temperature");
  show(id, "id");
}

void ModuleCard::clear() {
  // The held values must be reset before showValues, which otherwise would show them again because
  // the empty set merges nothing.
  values_ = {};
  showValues({});
}

}  // namespace qv52l::ui
