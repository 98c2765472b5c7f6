#pragma once

// Giving a module its station: the module is reached at its present station (or through
// station 0 when it is alone on the line), its ID read, the new station written, and the
// module found at the new station with the same ID. Nothing is written when another
// module already answers the new station, or when several answer station 0.

#include "session/line/line.h"
#include "session/module/module_session.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qv52l::session {

enum class AddressOutcome {
  Done,            // found at the new station with the same ID
  PendingRestart,  // the module holds the new station; it takes it after a restart
  Refused,         // nothing was written: `refusal` says why and what to do
  Failed,          // `error` says what went wrong (possibly after the write)
};

struct AddressResult {
  AddressOutcome outcome = AddressOutcome::Failed;
  int from = 0;  // the station the module held
  int to = 0;
  std::uint16_t id = 0;
  bool written = false;  // the module acknowledged the new station
  QString refusal;
  // What the refusal rests on, for a face that words it in its own language: the check
  // of the new station when a module answers there, or several modules answering the
  // present station (`from`, 0 when none was named).
  std::optional<StationCheck> taken;
  bool severalAtSource = false;
  Error error;
};

class AddressOperation : public QObject {
  Q_OBJECT

 public:
  // `line` must stay open while the operation runs. `base` gives the session's retries.
  explicit AddressOperation(Line& line, SessionOptions base = {}, QObject* parent = nullptr);
  ~AddressOperation() override;

  // Gives the module at `from` (station 0: the one module on the line) the station `to`.
  // `done` runs once on the event loop.
  void start(int to, std::optional<int> from, std::function<void(AddressResult)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
