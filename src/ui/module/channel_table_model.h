#pragma once

#include "session/module/module_config.h"
#include "session/module/module_session.h"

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
  // is refused, leaves the cell as it was and emits `refused`. While a write of the cell
  // is on its way, anything typed is an edit, even the value the module held before:
  // the module is about to hold something else.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The setting a column shows (nothing for min/max).
  [[nodiscard]] static const session::Setting* columnSetting(int column);
  [[nodiscard]] static QString columnTitle(int column);
  // A value in the window's own words: "开启"/"关闭", "无"/"奇"/"偶"; otherwise the
  // settings table's text, so that numbers read as on the command line.
  [[nodiscard]] static QString valueText(const session::Setting& setting, std::uint16_t raw);

  // Values read from the module; an edit that equals what the module holds is none.
  // `dropMarks` takes the verdicts of the cells read away.
  void takeModuleValues(const session::RegisterValues& values, bool dropMarks);
  [[nodiscard]] const session::RegisterValues& moduleValues() const { return module_; }
  // Another module may answer now: what was read and the verdicts go; edits stay, as the
  // user's own, and so do the lowest and highest temperatures (history, which the window
  // keeps while the same module answers).
  void forgetModule();
  // One monitoring cycle: the live temperatures, and the lowest and highest so far.
  void takeTemperatures(const std::array<std::optional<std::uint16_t>, kChannels>& raw);
  void resetMinMax();

  // The changed cells as writes, in settings-table order and channel order within a
  // setting (so that a setting changed on all 16 channels goes out as one block).
  [[nodiscard]] QList<session::WriteItem> pendingWrites() const;
  // The changed cells as writes, from now on on their way to the module.
  [[nodiscard]] QList<session::WriteItem> startWrite();
  // An edit typed while its write was on its way stays an edit (it is newer than what
  // was written); the other written cells get their verdict.
  void takeWriteResult(const session::WriteResult& result);
  [[nodiscard]] int editCount() const { return static_cast<int>(edits_.size()); }
  void discardEdits();

  [[nodiscard]] Mark mark(int channel, int column) const;
  // The enable flag of a channel as read (true when it was not read: show it).
  [[nodiscard]] bool channelEnabled(int channel) const;

 signals:
  void refused(const QModelIndex& index, const QString& text, const QString& accepted);
  void enabledChanged(int channel, bool enabled);
  void editsChanged(int count);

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
  [[nodiscard]] std::array<bool, kChannels> enabledFlags() const;
  void notifyAll(const std::array<bool, kChannels>& enabledBefore, int editsBefore);

  session::RegisterValues module_;
  std::map<std::uint16_t, std::uint16_t> edits_;    // by register address
  std::map<std::uint16_t, Verdict> verdicts_;       // by register address
  std::map<std::uint16_t, std::uint16_t> writing_;  // on their way, by register address
  std::array<std::optional<double>, kChannels> min_{};
  std::array<std::optional<double>, kChannels> max_{};
};

}  // namespace qv52l::ui
