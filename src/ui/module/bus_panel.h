#pragma once

#include <QGroupBox>
#include <QList>

#include <cstdint>
#include <optional>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace qv52l::ui {

// The modules of one line: the sweep that finds them, the list with a tick per module,
// and the work on all ticked modules at once. It only shows; the window does the work.
class BusPanel : public QGroupBox {
  Q_OBJECT

 public:
  enum Column { StationColumn, IdColumn, StateColumn, QualityColumn };

  struct Module {
    int station = 0;
    std::optional<std::uint16_t> id;
    bool collision = false;
  };

  explicit BusPanel(QWidget* parent = nullptr);

  // The list afresh: answering modules ticked, a collision listed but not ticked.
  void setModules(const QList<Module>& modules);
  // A module's state after bus work ("已备份", "未应答").
  void setState(int station, const QString& text);
  void setSweeping(bool sweeping);
  void setBusy(bool busy);
  // While the line doctor runs, its button stops it.
  void setDiagnosing(bool diagnosing);
  // A row's verdict from the line doctor ("良好", "注意", "故障") and its findings.
  void setQuality(int station, const QString& text, const QString& findings);
  [[nodiscard]] QList<int> tickedStations() const;
  [[nodiscard]] int rowOf(int station) const;
  // The station of the row picked in the list (not a collision's), if any.
  [[nodiscard]] std::optional<int> pickedStation() const;
  // A module found or moved: the row of `oldStation` goes (when it was listed), and the
  // module is listed, ticked, at its station in the list's order.
  void placeModule(int oldStation, const Module& module);

  QLineEdit* stationsEdit = nullptr;
  QPushButton* sweepButton = nullptr;
  QProgressBar* progress = nullptr;
  QTableWidget* list = nullptr;
  QPushButton* backupAllButton = nullptr;
  QPushButton* templateButton = nullptr;
  QPushButton* doctorButton = nullptr;
  QPushButton* cabinetButton = nullptr;
  QPushButton* addressButton = nullptr;
  QPushButton* findButton = nullptr;

 signals:
  // A row was picked: its module is to be shown in the table and the card.
  void stationChosen(int station);

 private:
  void insertModule(int row, const Module& module);
};

}  // namespace qv52l::ui
