#pragma once

#include "session/module_config.h"
#include "session/module_session.h"

#include <QAbstractTableModel>

#include <array>
#include <map>
#include <optional>

namespace qv52l::ui {

// The 16 channels of the module window: what the module holds (as last read), what the
// user has changed and not yet written, how each written cell read back, and the lowest
// and highest temperature since monitoring started. Values are shown and parsed by the
// settings table, so a cell accepts exactly what the command line accepts.
class ChannelTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Enable, Sensor, Temperature, Resistance, Offset, K, B, Min, Max, ColumnCount };
  static constexpr int kChannels = 16;

  // The verdict on a written cell.
  enum class Mark { None, Edited, Verified, Different };

  explicit ChannelTableModel(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Takes text (or a check state for the enable column); a value the module cannot hold
  // is refused, leaves the cell as it was and emits `refused`.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The setting a column shows (nothing for min/max).
  [[nodiscard]] static const session::Setting* columnSetting(int column);
  [[nodiscard]] static QString columnTitle(int column);

  // Values read from the module; a full read also drops edits and marks.
  void takeModuleValues(const session::RegisterValues& values, bool dropEdits);
  [[nodiscard]] const session::RegisterValues& moduleValues() const { return module_; }
  // One monitoring cycle: the live temperatures, and the lowest and highest so far.
  void takeTemperatures(const std::array<std::optional<std::uint16_t>, kChannels>& raw);
  void resetMinMax();

  // The changed cells as writes, in settings-table order and channel order within a
  // setting (so that a setting changed on all 16 channels goes out as one block).
  [[nodiscard]] QList<session::WriteItem> pendingWrites() const;
  void takeWriteResult(const session::WriteResult& result);

  [[nodiscard]] Mark mark(int channel, int column) const;
  // The enable flag of a channel as read (true when it was not read: show it).
  [[nodiscard]] bool channelEnabled(int channel) const;

 signals:
  void refused(const QString& column, const QString& text, const QString& accepted);
  void enabledChanged(int channel, bool enabled);

 private:
  struct Verdict {
    std::uint16_t wanted = 0;
    bool written = false;
    std::optional<std::uint16_t> readBack;
  };

  [[nodiscard]] static session::SettingRef ref(int channel, int column);
  [[nodiscard]] std::optional<std::uint16_t> shownRaw(int channel, int column) const;
  [[nodiscard]] QString text(int channel, int column) const;
  [[nodiscard]] QString toolTip(int channel, int column) const;
  void notifyEnabled(int channel, bool before);

  session::RegisterValues module_;
  std::map<std::uint16_t, std::uint16_t> edits_;  // by register address
  std::map<std::uint16_t, Verdict> verdicts_;     // by register address
  std::array<std::optional<double>, kChannels> min_{};
  std::array<std::optional<double>, kChannels> max_{};
};

}  // namespace qv52l::ui
