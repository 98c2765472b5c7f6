#pragma once

// Writing a backup back into a module: the rules live here once, and the command line and
// the module window only present them. The operation compares the file with the module,
// writes what differs one request at a time, reads each back and keeps a status per
// item, so that a restore cut short (a pulled adapter, a silent module, Ctrl-C) still
// says exactly what the module holds.

#include "session/module/module_config.h"
#include "session/module/module_session.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace qv52l::session {

enum class ItemStatus {
  Pending,    // not sent: the module holds what it held before
  Verified,   // acknowledged, read back, the same in meaning
  Different,  // acknowledged, but the module holds something else
  Written,    // acknowledged; the read-back did not arrive
  Failed,     // refused by the module (an exception reply): it holds what it held before
  Unknown,    // on the line when the line failed: the module may or may not hold it
};

struct RestoreItem {
  Difference difference;  // the setting, the file's value, the module's before
  ItemStatus status = ItemStatus::Pending;
  std::optional<std::uint16_t> readBack;  // what the module held after the write
};

class RestoreOperation : public QObject {
  Q_OBJECT

 public:
  // `file`: the backup's values. With `withComm` the line settings (parity, stop bits,
  // rate) and the station address are restored too, after every channel setting.
  RestoreOperation(ModuleSession& session, RegisterValues file, bool withComm,
                   QObject* parent = nullptr);

  // Reads the module (everything the restore may write, and its ID) and lists the
  // differences. `done` gets the read's error; the list is empty after an error or a
  // stop.
  void compare(std::function<void(Error)> done);
  // Keeps only these differences (what the user ticked); the others are dropped.
  void keepOnly(const QList<SettingRef>& refs);
  // Writes the differences in the restore's order: the channel settings setting by
  // setting (sixteen values of a setting that has an all-channel block go as one
  // request), then the line settings together, then the station alone, so that the
  // module answers at the old settings until the end. Each request is read back before
  // the next is sent. Stops at the first failure. `done` gets that failure, or nothing
  // (items may still be Different).
  void write(std::function<void(Error)> done);
  // compare() or write() ends after the request on the line; the items after it stay
  // Pending. A stop is for good: the operation does nothing more.
  void stop();
  [[nodiscard]] bool stopped() const { return stopRequested_; }

  [[nodiscard]] const QList<RestoreItem>& items() const { return items_; }
  [[nodiscard]] QList<SettingRef> refsWith(ItemStatus status) const;
  [[nodiscard]] const RegisterValues& file() const { return file_; }
  // The module as compare() read it.
  [[nodiscard]] const RegisterValues& module() const { return module_; }
  [[nodiscard]] bool withComm() const { return withComm_; }
  // Where the module was found after each station or line setting write() sent, in order:
  // the new settings in force, or held until a restart.
  [[nodiscard]] const QList<LineSettingResult>& lineChanges() const { return lineChanges_; }

 signals:
  // After each request of write(): statuses have changed.
  void progressed();

 private:
  void compareNext(QList<QList<SettingRef>> steps, qsizetype next, std::function<void(Error)> done);
  void writeNext(std::function<void(Error)> done);
  void take(qsizetype request, const WriteResult& result);

  QPointer<ModuleSession> session_;
  RegisterValues file_;
  RegisterValues module_;
  bool withComm_;
  QList<RestoreItem> items_;
  QList<LineSettingResult> lineChanges_;
  QList<QList<qsizetype>> requests_;  // items by request, in order
  qsizetype nextRequest_ = 0;
  bool stopRequested_ = false;
};

// "file from module ID 4660, this module is ID 22136" when the file was saved from
// another module (a clone); nothing when the IDs agree or one of them is unknown.
[[nodiscard]] std::optional<QString> otherModuleNote(const RegisterValues& file,
                                                     const RegisterValues& module);

}  // namespace qv52l::session
