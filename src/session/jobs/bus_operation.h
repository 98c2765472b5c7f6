#pragma once

// Work on many modules of one line, module by module: a backup of each, a template
// restored onto each, a cycle of temperatures from each. A module that does not answer is
// recorded and the next one goes on; a line that fails (a pulled adapter, a dropped
// connection) ends the whole operation. The command line and the module window both run
// their bus work through this; it reports progress after each module and can be
// cancelled between two requests.

#include "session/jobs/restore_operation.h"
#include "session/line/line.h"
#include "session/module/module_config.h"
#include "session/module/module_session.h"

#include <QList>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace qv52l::session {

struct BusProgress {
  int done = 0;     // modules finished
  int total = 0;    // modules listed
  int station = 0;  // the one just finished
};

struct StationResult {
  int station = 0;
  // NoReply: the module did not answer (it is missing); Exception: it refused a request.
  Error error;
};

struct BusResult {
  QList<StationResult> stations;  // in the list's order; those not reached are absent
  Error lineError;                // the line failed: the operation ended there
  bool cancelled = false;
};

class BusOperation : public QObject {
  Q_OBJECT

 public:
  // One module's work: `module` is open at its station on the shared line; `done` is
  // called once with the step's failure, or nothing.
  using Step = std::function<void(ModuleSession& module, std::function<void(Error)> done)>;

  // `base` gives the per-module options (retries, block size); its port and line are the
  // line's. The line must stay open and outlive the operation.
  BusOperation(Line& line, QList<int> stations, SessionOptions base, QObject* parent = nullptr);
  ~BusOperation() override;

  // Runs `step` for each station in turn; `done` runs once on the event loop, also
  // after cancel().
  void start(Step step, std::function<void(BusResult)> done);
  // Ends after the request on the line: the step in progress is asked to stop (see
  // stopping()) and no further module is started.
  void cancel();
  [[nodiscard]] bool cancelled() const;
  [[nodiscard]] const QList<int>& stations() const;

 signals:
  void progress(const qv52l::session::BusProgress& progress);
  // cancel() was called: a step that sends several requests stops after the one on the
  // line.
  void stopping();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Steps for the usual bus work.

// Reads `refs` setting by setting (readSteps), so that a cancel ends the read after the
// request on the line; `each` gets every module's values, missing ones included (with
// the values read before the failure).
[[nodiscard]] BusOperation::Step readStep(
    const BusOperation& operation, const QList<SettingRef>& refs,
    std::function<void(int station, const ReadResult& result)> each);

// The module's channel settings brought to `file`'s (never the station or the line
// settings): compares, and unless `compareOnly` writes the differences and reads them
// back. `each` gets the finished operation of every module reached, with the error that
// ended it (the read's or the write's).
[[nodiscard]] BusOperation::Step restoreStep(
    const BusOperation& operation, const RegisterValues& file, bool compareOnly,
    std::function<void(int station, const RestoreOperation& restore, const Error& error)> each);

// The same with a file per station (a cabinet restored from its backups): each module
// brought to the file of the station it sits at.
[[nodiscard]] BusOperation::Step restoreStep(
    const BusOperation& operation, std::map<int, RegisterValues> files, bool compareOnly,
    std::function<void(int station, const RestoreOperation& restore, const Error& error)> each);

// One request per module: its 16 temperatures.
[[nodiscard]] BusOperation::Step temperaturesStep(
    std::function<void(int station, const ReadResult& result)> each);

// A restore's items counted as the per-module summary says them.
struct RestoreSummary {
  int different = 0;   // differences found
  int written = 0;     // acknowledged
  int verified = 0;    // acknowledged and read back the same
  int mismatched = 0;  // acknowledged, the module holds something else
  int failed = 0;      // refused, unknown, or written without a read-back
};
[[nodiscard]] RestoreSummary summarize(const RestoreOperation& restore);

}  // namespace qv52l::session
