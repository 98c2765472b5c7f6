/*
 * A table model that keeps, for every channel setting, the value last read (module_), the value
 * typed and not yet written (edits_), the value on its way to the module (writing_), and the
 * outcome of the last write (verdicts_), each keyed by register address, plus the lowest and
 * highest temperatures. A cell shows its edit when one exists and otherwise the value read. Its
 * background mark comes from the edit first and the verdict second. Edits enter through setData,
 * become in flight through startWrite, and are settled by takeWriteResult or by takeModuleValues
 * when a value read equals them. Each bulk change snapshots the enable flags and the edit count
 * first, so notifyAll can emit only what changed.
 */
#include "ui/module/channel_table_model.h"

#include "device/register_map.h"
#include "ui/module/module_window_texts.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <array>

namespace qv52l::ui {

using session::SettingRef;

namespace {

const QColor kEditedColour(0xff, 0xf1, 0xa8);
const QColor kVerifiedColour(0xc6, 0xef, 0xc6);
const QColor kDifferentColour(0xf7, 0xc0, 0xc0);
const QColor kErrorText(0xd0, 0x00, 0x00);

// Cast to the raw register type so it compares directly with shownRaw's value.
constexpr auto kTemperatureMarker = static_cast<std::uint16_t>(device::kTemperatureError);

// Min and Max return nullptr, and every caller treats that as no setting, which keeps those
// columns read-only and out of reads and writes.
const char* columnSettingName(int column) {
  switch (column) {
    case ChannelTableModel::Enable:
      return "enable";
    case ChannelTableModel::Sensor:
      return "sensor";
    case ChannelTableModel::Temperature:
      return "temperature";
    case ChannelTableModel::Resistance:
      return "resistance";
    case ChannelTableModel::Offset:
      return "offset";
    case ChannelTableModel::K:
      return "k";
    case ChannelTableModel::B:
      return "b";
    default:
      return nullptr;
  }
}

// Only raw values that the settings table renders as a JSON number feed the lowest and highest
// temperatures; anything else is skipped.
std::optional<double> degrees(const session::Setting& setting, std::uint16_t raw) {
  const QJsonValue value = session::toJson(setting, raw);
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

}  // namespace

ChannelTableModel::ChannelTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int ChannelTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kChannels;
}

int ChannelTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

const session::Setting* ChannelTableModel::columnSetting(int column) {
  const char* name = columnSettingName(column);
  return name ? session::findSetting(name) : nullptr;
}

QString ChannelTableModel::columnTitle(int column) {
  switch (column) {
    case Enable:
      return texts::kEnable;
    case Sensor:
      return texts::kSensor;
    case Temperature:
      return texts::kTemperature;
    case Resistance:
      return texts::kResistance;
    case Offset:
      return texts::kOffset;
    case K:
      return texts::kK;
    case B:
      return texts::kB;
    case Min:
      return texts::kMin;
    case Max:
      return texts::kMax;
    default:
      return {};
  }
}

// Raw values outside the named range fall through to the settings table's text. For example, an
// enable value of 3 shows as that table renders it, while parity 1 shows the second name.
QString ChannelTableModel::valueText(const session::Setting& setting, std::uint16_t raw) {
  if (setting.encoding == session::Encoding::Enable && raw <= 1) {
    return raw != 0 ? texts::kOn : texts::kOff;
  }
  if (setting.encoding == session::Encoding::Parity && raw <= 2) {
    const std::array<QString, 3> names{texts::kParityNone, texts::kParityOdd, texts::kParityEven};
    return names.at(raw);
  }
  return session::toText(setting, raw);
}

SettingRef ChannelTableModel::ref(int channel, int column) {
  return SettingRef{columnSetting(column), channel};
}

// An edit wins over the value read. The result is empty when the column has no setting, or when
// nothing was either read or typed.
std::optional<std::uint16_t> ChannelTableModel::shownRaw(int channel, int column) const {
  const SettingRef r = ref(channel, column);
  if (!r.setting) return std::nullopt;
  if (const auto edit = edits_.find(r.address()); edit != edits_.end()) return edit->second;
  return module_.get(r);
}

QString ChannelTableModel::text(int channel, int column) const {
  const auto index = static_cast<std::size_t>(channel);
  // Min and Max bypass the register values and show one decimal, so 23.46 shows as "23.5"; an
  // empty history shows an empty cell.
  if (column == Min || column == Max) {
    const auto& value = column == Min ? min_[index] : max_[index];
    return value ? QString::number(*value, 'f', 1) : QString();
  }
  const auto raw = shownRaw(channel, column);
  if (!raw) return {};
  return valueText(*columnSetting(column), *raw);
}

QString ChannelTableModel::toolTip(int channel, int column) const {
  const SettingRef r = ref(channel, column);
  if (!r.setting) return {};
  const session::Setting& setting = *r.setting;
  const auto shownText = [&setting](std::optional<std::uint16_t> raw) {
    return raw ? valueText(setting, *raw) : texts::kNotRead;
  };
  // An edited cell's tip names the value the module held before the edit; a verified or differing
  // cell names what was written.
  switch (mark(channel, column)) {
    case Mark::Edited:
      return texts::kEdited.arg(shownText(module_.get(r)));
    case Mark::Verified:
      return texts::kVerified.arg(shownText(verdicts_.at(r.address()).wanted));
    case Mark::Different: {
      const Verdict& verdict = verdicts_.at(r.address());
      // A cell that was never written counts as different even when a value was read back.
      if (!verdict.written) return texts::kNotWritten.arg(shownText(verdict.wanted));
      return texts::kDifferent.arg(shownText(verdict.wanted), shownText(verdict.readBack));
    }
    case Mark::None:
      break;
  }
  return {};
}

// An edit outranks any verdict. Verified needs both a successful write and a read-back equal to
// the wanted value; a mismatch, or a read-back without a write, is Different.
ChannelTableModel::Mark ChannelTableModel::mark(int channel, int column) const {
  const SettingRef r = ref(channel, column);
  if (!r.setting) return Mark::None;
  if (edits_.contains(r.address())) return Mark::Edited;
  const auto verdict = verdicts_.find(r.address());
  if (verdict == verdicts_.end()) return Mark::None;
  const bool verified =
      verdict->second.written && verdict->second.readBack == verdict->second.wanted;
  return verified ? Mark::Verified : Mark::Different;
}

QVariant ChannelTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int channel = index.row();
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return text(channel, column);
    case Qt::CheckStateRole:
      if (column != Enable) return {};
      // An enable flag never read gives no check state at all, so no box is drawn.
      if (const auto raw = shownRaw(channel, column)) return *raw ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      return column == Enable ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                              : QVariant(Qt::AlignCenter);
    case Qt::ForegroundRole:
      // The comparison is on an optional, so a temperature not yet read never matches the marker.
      if (column == Temperature && shownRaw(channel, column) == kTemperatureMarker) {
        return QBrush(kErrorText);
      }
      return {};
    case Qt::BackgroundRole:
      switch (mark(channel, column)) {
        case Mark::Edited:
          return QBrush(kEditedColour);
        case Mark::Verified:
          return QBrush(kVerifiedColour);
        case Mark::Different:
          return QBrush(kDifferentColour);
        case Mark::None:
          return {};
      }
      return {};
    case Qt::ToolTipRole:
      return toolTip(channel, column);
    default:
      return {};
  }
}

QVariant ChannelTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // Section 0 is labelled "CH1", and so on up to "CH16".
  if (orientation == Qt::Vertical) return QStringLiteral("CH%1").arg(section + 1);
  return columnTitle(section);
}

Qt::ItemFlags ChannelTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  const session::Setting* setting = columnSetting(index.column());
  // Min, Max and read-only settings keep the default flags. Enable is checkable rather than
  // editable, so its changes arrive through CheckStateRole.
  if (!setting || !setting->writable) return flags;
  if (index.column() == Enable) return flags | Qt::ItemIsUserCheckable;
  return flags | Qt::ItemIsEditable;
}

bool ChannelTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid()) return false;
  const int channel = index.row();
  const int column = index.column();
  const SettingRef r = ref(channel, column);
  if (!r.setting || !r.setting->writable) return false;
  QString typed;
  // The check state becomes "1" or "0" so that it passes through the same parser as typed text.
  if (column == Enable && role == Qt::CheckStateRole) {
    typed = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked ? QStringLiteral("1")
                                                                      : QStringLiteral("0");
  } else if (role == Qt::EditRole) {
    typed = value.toString().trimmed();
  } else {
    return false;
  }
  const session::Parsed parsed = session::fromText(*r.setting, typed);
  if (const auto* refusal = std::get_if<session::Refusal>(&parsed)) {
    // A value between two the module holds is answered with those two: the range alone
    // would not say why a number inside it was refused.
    const QString accepted = refusal->below.isEmpty()
                                 ? refusal->accepted
                                 : QStringLiteral("%1 或 %2").arg(refusal->below, refusal->above);
    // The cell keeps its old value; the view reopens the editor from this signal.
    emit refused(index, typed, accepted);
    return false;
  }
  const bool enabledBefore = channelEnabled(channel);
  const int editsBefore = editCount();
  const std::uint16_t raw = std::get<std::uint16_t>(parsed);
  // Typing back what the module holds is no change at all.
  if (module_.get(r) == raw && !writing_.contains(r.address())) {
    edits_.erase(r.address());
  } else {
    edits_[r.address()] = raw;
  }
  // Any accepted value drops the cell's old verdict, so the cell shows as edited or plain, never
  // with a stale mark.
  verdicts_.erase(r.address());
  emit dataChanged(index, index);
  notifyEnabled(channel, enabledBefore);
  // Replacing one edit with another keeps the count, and then no signal is sent.
  if (editCount() != editsBefore) emit editsChanged(editCount());
  return true;
}

std::array<bool, ChannelTableModel::kChannels> ChannelTableModel::enabledFlags() const {
  std::array<bool, kChannels> flags{};
  for (int ch = 0; ch < kChannels; ++ch) flags[static_cast<std::size_t>(ch)] = channelEnabled(ch);
  return flags;
}

void ChannelTableModel::notifyAll(const std::array<bool, kChannels>& enabledBefore,
                                  int editsBefore) {
  // One signal covers the whole table, since a bulk change can touch any cell.
  emit dataChanged(index(0, 0), index(kChannels - 1, ColumnCount - 1));
  for (int ch = 0; ch < kChannels; ++ch) {
    notifyEnabled(ch, enabledBefore[static_cast<std::size_t>(ch)]);
  }
  if (editCount() != editsBefore) emit editsChanged(editCount());
}

// Min and Max have no setting and are skipped; registers absent from `values` keep their earlier
// module value. An edit is dropped only when it equals the value read and is not in flight.
void ChannelTableModel::takeModuleValues(const session::RegisterValues& values, bool dropMarks) {
  const auto before = enabledFlags();
  const int editsBefore = editCount();
  for (int column = 0; column < ColumnCount; ++column) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const SettingRef r = ref(ch, column);
      const auto raw = r.setting ? values.get(r) : std::nullopt;
      if (!raw) continue;
      module_.set(r, *raw);
      if (dropMarks) verdicts_.erase(r.address());
      const auto edit = edits_.find(r.address());
      if (edit != edits_.end() && edit->second == *raw && !writing_.contains(r.address())) {
        edits_.erase(edit);
      }
    }
  }
  notifyAll(before, editsBefore);
}

void ChannelTableModel::forgetModule() {
  const auto before = enabledFlags();
  module_ = {};
  verdicts_.clear();
  // Edits are untouched here, so the current count is passed as the "before" count and
  // editsChanged is never emitted.
  notifyAll(before, editCount());
}

void ChannelTableModel::discardEdits() {
  const auto before = enabledFlags();
  const int editsBefore = editCount();
  edits_.clear();
  notifyAll(before, editsBefore);
}

void ChannelTableModel::takeTemperatures(
    const std::array<std::optional<std::uint16_t>, kChannels>& raw) {
  // Dereferenced without a check, so the temperature column must always have a setting.
  const session::Setting& setting = *columnSetting(Temperature);
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    if (!raw[i]) continue;
    module_.set(ref(ch, Temperature), *raw[i]);
    if (const auto value = degrees(setting, *raw[i])) {
      // The first reading seeds both ends through value_or. Readings of 21.0 then 19.5 leave a
      // minimum of 19.5 and a maximum of 21.0, and a channel without a reading keeps its history.
      min_[i] = std::min(min_[i].value_or(*value), *value);
      max_[i] = std::max(max_[i].value_or(*value), *value);
    }
  }
  emit dataChanged(index(0, Temperature), index(kChannels - 1, Temperature));
  emit dataChanged(index(0, Min), index(kChannels - 1, Max));
}

void ChannelTableModel::resetMinMax() {
  min_.fill(std::nullopt);
  max_.fill(std::nullopt);
  emit dataChanged(index(0, Min), index(kChannels - 1, Max));
}

QList<session::WriteItem> ChannelTableModel::pendingWrites() const {
  QList<session::WriteItem> items;
  // Walking the settings table outside and the channels inside gives the order the header
  // promises.
  for (const session::Setting& setting : session::settingsTable()) {
    if (setting.scope != session::Scope::Channel) continue;
    for (int ch = 0; ch < kChannels; ++ch) {
      const SettingRef r{&setting, ch};
      if (const auto edit = edits_.find(r.address()); edit != edits_.end()) {
        items.append({r, edit->second});
      }
    }
  }
  return items;
}

QList<session::WriteItem> ChannelTableModel::startWrite() {
  QList<session::WriteItem> items = pendingWrites();
  for (const session::WriteItem& item : std::as_const(items))
    writing_[item.ref.address()] = item.value;
  return items;
}

void ChannelTableModel::takeWriteResult(const session::WriteResult& result) {
  const auto before = enabledFlags();
  const int editsBefore = editCount();
  for (const session::WriteOutcome& outcome : result.outcomes) {
    const std::uint16_t address = outcome.item.ref.address();
    writing_.erase(address);
    // A write that was never attempted (the session stopped before it) stays an edit.
    if (!outcome.written && !outcome.readBack && result.error) continue;
    // The value read back becomes the module's value even when it differs from the value written.
    if (outcome.readBack) module_.set(outcome.item.ref, *outcome.readBack);
    const auto edit = edits_.find(address);
    // For example, 5 was written, 7 was typed meanwhile, and 5 was read back: the edit 7 stays,
    // with no verdict. Had 7 been read back, the edit would go because it matches the module.
    if (edit != edits_.end() && edit->second != outcome.item.value) {
      // Typed while the write was on its way: newer than what was written.
      if (module_.get(outcome.item.ref) == edit->second) edits_.erase(edit);
      verdicts_.erase(address);
      continue;
    }
    // An edit equal to the written value is settled by this write and replaced by its verdict.
    if (edit != edits_.end()) edits_.erase(edit);
    verdicts_[address] = Verdict{outcome.item.value, outcome.written, outcome.readBack};
  }
  notifyAll(before, editsBefore);
}

bool ChannelTableModel::channelEnabled(int channel) const {
  const auto raw = module_.get(ref(channel, Enable));
  // A channel whose enable flag was never read counts as enabled.
  return !raw || *raw != 0;
}

void ChannelTableModel::notifyEnabled(int channel, bool before) {
  const bool now = channelEnabled(channel);
  // Emitted only on a real change.
  if (now != before) emit enabledChanged(channel, now);
}

}  // namespace qv52l::ui
