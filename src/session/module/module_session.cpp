/*
 * Runs one module's requests on a shared or owned line, one queued operation at a time, each
 * finishing from the event loop. enqueue and runNext serialise the operations: reads go through
 * readSettings and readStep over blocks planned by ReadPlanner, and writes go through writeItems,
 * writeStep, readBack and then lineStep. Line settings are handled by writeLine, lineWriteAttempt
 * and findModule. All of them send through Impl::transact, which stamps each request with the
 * current options.station. The `opening` counter turns replies from an earlier opening into
 * NotOpen. moveTo is the only place that moves options.station and options.line while a write of
 * the station or line settings is under way.
 */
#include "session/module/module_session.h"

#include "device/register_map.h"
#include "session/module/read_planner.h"

#include <QPointer>

#include <algorithm>
#include <deque>
#include <set>

namespace qv52l::session {

namespace {

Error makeError(Failure failure, const QString& message, int code = 0) {
  return {failure, code, message};
}

// Four lowercase hex digits, zero-padded: address 26 gives "0x001a".
QString hex4(int address) { return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')); }

// Copies exactly size() bytes, so the name need not end in a terminator.
QString nameOf(const Setting& setting) {
  return QString::fromLatin1(setting.name.data(), static_cast<qsizetype>(setting.name.size()));
}

// "sensor of channel 3" / "station": how people name a register.
QString describe(const SettingRef& ref) {
  // Module-scope settings have no channel; others show the channel one-based, so channel 2 reads
  // "channel 3".
  if (ref.setting->scope == Scope::Module) return nameOf(*ref.setting);
  return QStringLiteral("%1 of channel %2").arg(nameOf(*ref.setting)).arg(ref.channel + 1);
}

// "station 7 at 9600 8N1": where a module is looked for.
QString describeWhere(int station, const LineSettings& line) {
  return QStringLiteral("station %1 at %2").arg(station).arg(describeLine(line));
}

// The station address, rate, module temperature and ID in one request: the module found
// on a station is named by its ID.
constexpr std::uint16_t kIdentFirst = device::RegStationAddr;
// Both ends are counted, so the last value of a full reply is the RegRandomId register, the
// module's ID.
constexpr std::uint16_t kIdentCount = device::RegRandomId - device::RegStationAddr + 1;

using Send = std::function<void(Request, std::function<void(Reply)>)>;

// Shared by checkStation and writeLine, for a station outside kMinStation..kMaxStation.
Error notAStation(int station) {
  return makeError(Failure::BadStation,
                   QStringLiteral("station %1 is no module's station: use %2..%3 (0 is the "
                                  "broadcast address)")
                       .arg(station)
                       .arg(device::kMinStation)
                       .arg(device::kMaxStation));
}

// The check, over whatever carries the request (a line, or a session that follows its
// module).
void askStation(int station, const Send& send, std::function<void(StationCheck)> done) {
  // One read of the whole ident range. The reply is classified by presenceOf, and `done` gets
  // exactly one StationCheck per reply.
  send({station, readRegistersPdu(kIdentFirst, kIdentCount), 0, 0},
       [station, done = std::move(done)](const Reply& reply) {
         StationCheck check;
         check.station = station;
         // Absent is the only case that marks the station free. Present and Refusing leave it
         // taken. Collision flags several answers, and LineLost carries the line's error so the
         // answer counts as unknown.
         switch (presenceOf(reply)) {
           case Presence::Absent:
             check.free = true;
             break;
           case Presence::Present:
             // A reply shorter than kIdentCount still means taken, just with no ID.
             if (const QList<quint16> values = registersOf(reply.pdu);
                 values.size() == kIdentCount) {
               check.id = values.last();
             }
             break;
           case Presence::Refusing:
             break;
           case Presence::Collision:
             check.collision = true;
             break;
           case Presence::LineLost:
             check.error = reply.error;
             break;
         }
         done(check);
       });
}

}  // namespace

void checkStation(Line& line, int station, const QObject* context,
                  std::function<void(StationCheck)> done) {
  // An out-of-range station is answered without touching the wire, but still queued on the line's
  // thread, so `done` never runs inside this call.
  if (station < device::kMinStation || station > device::kMaxStation) {
    // Never from inside the call, as the line answers.
    QMetaObject::invokeMethod(
        &line,
        [station, context = QPointer<const QObject>(context), given = context != nullptr,
         done = std::move(done)] {
          // A null context means no guard. A context that was given and has since been destroyed
          // drops the result.
          if (given && !context) return;
          // Fields in order: station, free, id, collision, error.
          done({station, false, std::nullopt, false, notAStation(station)});
        },
        Qt::QueuedConnection);
    return;
  }
  // Sends straight through the line, not a session, so no opening check applies here.
  askStation(
      station,
      [&line, context](Request request, std::function<void(Reply)> then) {
        line.transact(std::move(request), context, std::move(then));
      },
      std::move(done));
}

QString stationTakenReason(const StationCheck& check) {
  if (check.collision) {
    return QStringLiteral("several modules already answer station %1").arg(check.station);
  }
  return QStringLiteral("station %1 already answers%2")
      .arg(check.station)
      .arg(check.id ? QStringLiteral(" (module ID %1)").arg(*check.id) : QString());
}

// A free station yields an empty Error. A line failure passes through unchanged, and only a real
// answer becomes BadStation with advice that depends on collision.
Error stationRefusal(const StationCheck& check) {
  if (check.free) return {};
  if (check.error) return check.error;
  return makeError(Failure::BadStation,
                   QStringLiteral("%1: nothing was written; %2")
                       .arg(stationTakenReason(check),
                            check.collision ? QStringLiteral("give them other stations first")
                                            : QStringLiteral("pick a station no module holds "
                                                             "(qv52l scan --stations 1-247 "
                                                             "lists them)")));
}

struct ModuleSession::Impl {
  explicit Impl(ModuleSession* session) : q(session) {}
  // Disconnecting first keeps a line deleted here from emitting into the half-destroyed session. A
  // pending openAsync line is deleted outright, which ends its attempt.
  ~Impl() {
    // The session is going: nothing is reported any more.
    if (line) QObject::disconnect(line, nullptr, q, nullptr);
    if (ownsLine) delete line.data();
    delete connecting.data();  // and with it, the attempt
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Error useLine(Line& opened, const SessionOptions& given, bool owned);
  void close();
  // Open means a line is set, that line reports open, and no loss was seen since this opening.
  [[nodiscard]] bool isOpen() const { return line && line->isOpen() && !lost; }
  void lineLost();

  // --- one request to the module, through the line
  void transact(Request request, std::function<void(Reply)> done);
  // Reads options.station when the request is built, so a station moved by setStation or moveTo
  // applies to every request built afterwards.
  [[nodiscard]] Request requestTo(QByteArray pdu) const {
    return {options.station, std::move(pdu), 0, 0};
  }

  // --- the operations callers queue, one after the other
  void enqueue(std::function<void(std::function<void()>)> operation);
  void runNext();
  // Queued on the session object: the call runs after the current one returns, and Qt drops it if
  // the session is destroyed first.
  void post(std::function<void()> call) const {
    QMetaObject::invokeMethod(q, std::move(call), Qt::QueuedConnection);
  }

  // State of one read, shared by its callbacks until done runs.
  struct ReadJob {
    QList<SettingRef> settings;
    // A set, so a register named twice is read once.
    std::set<std::uint16_t> pending;  // addresses not read yet
    std::deque<Block> blocks;
    ReadResult result;
    std::function<void(ReadResult)> done;
    // Ascending and without duplicates, as std::set iterates.
    [[nodiscard]] std::vector<std::uint16_t> wanted() const {
      return {pending.begin(), pending.end()};
    }
  };
  void readSettings(const QList<SettingRef>& settings, std::function<void(ReadResult)> done);
  void readStep(const std::shared_ptr<ReadJob>& job);
  void readRefused(const std::shared_ptr<ReadJob>& job, const Block& block, Error error);

  // Indexes point into result.outcomes. A request's first/count index into `plain`, not into
  // outcomes.
  struct WriteJob {
    WriteResult result;
    QList<qsizetype> plain;              // items that leave the line as it is, by index
    std::vector<WriteRequest> requests;  // over `plain`
    std::size_t next = 0;
    QList<qsizetype> lineItems;  // station and line settings, by index, in order
    qsizetype nextLineItem = 0;
    std::function<void(WriteResult)> done;
  };
  void writeItems(const QList<WriteItem>& items, std::function<void(WriteResult)> done);
  void writeStep(const std::shared_ptr<WriteJob>& job);
  void readBack(const std::shared_ptr<WriteJob>& job);
  void lineStep(const std::shared_ptr<WriteJob>& job);

  // State of one station or line-setting write. The old station and line are those in force when
  // writeLine began.
  struct LineJob {
    WriteItem item;
    int oldStation = 0;
    int newStation = 0;
    LineSettings oldLine;
    std::optional<LineSettings> newLine;  // nothing: the new settings cannot be reached
    // Counts down once per write attempt. At zero a NoReply ends the write.
    int attemptsLeft = 0;
    LineSettingResult result;
    std::function<void(LineSettingResult)> done;
  };
  void writeLine(const WriteItem& item, std::function<void(LineSettingResult)> done);
  void lineWriteAttempt(const std::shared_ptr<LineJob>& job, bool atNew);
  // Talks to the module at the new settings or the old ones from now on; false when the
  // port refuses the new ones (the old ones stay).
  bool moveTo(const LineJob& job, bool atNew);
  void findModule(const std::shared_ptr<LineJob>& job, bool atNew);
  void finishLine(const std::shared_ptr<LineJob>& job, std::optional<Error> error = {});

  ModuleSession* q;
  SessionOptions options;
  QPointer<Line> line;
  bool ownsLine = false;
  QPointer<Line> connecting;  // openAsync's line until it calls back
  bool lost = false;
  // The line's counters as they were when it closed, so that they stay readable.
  SessionCounters retired;
  ReadPlanner planner;
  // Requests of an earlier opening end as not open when they come back.
  std::uint64_t opening = 0;

  // Each operation receives a callback it must call exactly once when finished, or the queue
  // stalls.
  std::deque<std::function<void(std::function<void()>)>> operations;
  bool operationRunning = false;
};

// ---------------------------------------------------------------------------------------
// Opening and closing

namespace {

// Station bounds come from kMinStation..kMaxStation. timeoutMs 0 and retries 0 pass, but
// maxReadCount must be 1..kMaxReadCount.
Error checkSessionOptions(const SessionOptions& given) {
  if (given.station < device::kMinStation || given.station > device::kMaxStation) {
    return makeError(Failure::NotOpen,
                     QStringLiteral("station %1 cannot be addressed: use %2..%3 (0 is the "
                                    "broadcast address; only a scan probes it)")
                         .arg(given.station)
                         .arg(device::kMinStation)
                         .arg(device::kMaxStation));
  }
  if (given.line.baud <= 0 || given.timeoutMs < 0 || given.retries < 0 || given.maxReadCount < 1 ||
      given.maxReadCount > kMaxReadCount || given.maxGap < 0) {
    return makeError(Failure::NotOpen, QStringLiteral("session options out of range"));
  }
  return {};
}

// maxGap is not a line option; it goes to the ReadPlanner in useLine.
LineOptions sessionLineOptions(const SessionOptions& given) {
  return {given.port, given.line, given.timeoutMs, given.retries, given.maxReadCount};
}

}  // namespace

// The line's own port, settings, timeout and retries overwrite the caller's, so a shared line's
// values win. The planner is rebuilt from the caller's block limits. ++opening makes replies still
// in flight from a previous line end as NotOpen.
Error ModuleSession::Impl::useLine(Line& opened, const SessionOptions& given, bool owned) {
  line = &opened;
  ownsLine = owned;
  lost = false;
  ++opening;
  options = given;
  options.port = opened.options().port;
  options.line = opened.options().settings;
  options.timeoutMs = opened.options().timeoutMs;
  options.retries = opened.options().retries;
  planner = ReadPlanner(given.maxReadCount, given.maxGap);
  QObject::connect(line, &Line::frame, q, &ModuleSession::frame);
  QObject::connect(line, &Line::countersChanged, q, &ModuleSession::countersChanged);
  // A loss is reported through lineLost, which emits deviceLost at most once per opening.
  QObject::connect(line, &Line::lost, q, [this] { lineLost(); });
  return {};
}

void ModuleSession::Impl::close() {
  // Bumped first, so any reply arriving after close becomes NotOpen even if the line still
  // delivers it.
  ++opening;
  if (connecting) {
    // Closing it ends the attempt and its callback.
    connecting->close();
    connecting->deleteLater();
    connecting = nullptr;
  }
  if (!line) return;
  // Snapshot before dropping the pointer, so counters() stays readable while closed.
  retired = line->counters();
  Line* old = line;
  QObject::disconnect(old, nullptr, q, nullptr);
  line = nullptr;
  lost = false;
  // A shared line is only detached, left open for its other users.
  if (!ownsLine) return;
  ownsLine = false;
  old->close();
  // Possibly inside one of the line's own signals: it goes once that has returned, with
  // the session at the latest.
  old->deleteLater();
}

void ModuleSession::Impl::lineLost() {
  // A second loss signal for the same opening is ignored. The flag is cleared again by useLine and
  // close.
  if (lost) return;
  lost = true;
  post([this] { emit q->deviceLost(); });
}

void ModuleSession::Impl::transact(Request request, std::function<void(Reply)> done) {
  // With no line, the NotOpen reply is still posted, so `done` never runs inside this call.
  if (!line) {
    post([done = std::move(done)] {
      done({makeError(Failure::NotOpen, QStringLiteral("the session is not open")), 0, {}, false});
    });
    return;
  }
  // A line that is closed or lost answers with why, from the event loop.
  line->transact(
      std::move(request), q, [this, done = std::move(done), opened = opening](Reply reply) {
        // Only a successful reply from an earlier opening is rewritten. A failure keeps its own
        // cause.
        if (opened != opening && !reply.error) {
          reply = {
              makeError(Failure::NotOpen, QStringLiteral("the session was closed")), 0, {}, false};
        }
        done(std::move(reply));
      });
}

// ---------------------------------------------------------------------------------------
// Operations, one after the other

void ModuleSession::Impl::enqueue(std::function<void(std::function<void()>)> operation) {
  operations.push_back(std::move(operation));
  // When idle, the first operation starts inside enqueue itself. Its result is still delivered
  // through post.
  if (!operationRunning) runNext();
}

void ModuleSession::Impl::runNext() {
  if (operations.empty()) {
    operationRunning = false;
    return;
  }
  operationRunning = true;
  auto operation = std::move(operations.front());
  operations.pop_front();
  // The finish callback posts runNext rather than calling it. A result posted just before, as
  // read() does, therefore runs before the next operation starts.
  operation([this] { post([this] { runNext(); }); });
}

// ---------------------------------------------------------------------------------------
// Reading

void ModuleSession::Impl::readSettings(const QList<SettingRef>& settings,
                                       std::function<void(ReadResult)> done) {
  // Addresses go into the pending set before planning, so the plan covers each register once. If
  // the plan has no blocks, done runs at once with an empty result.
  auto job = std::make_shared<ReadJob>();
  job->settings = settings;
  job->done = std::move(done);
  for (const SettingRef& ref : settings) job->pending.insert(ref.address());
  const auto blocks = planner.plan(job->wanted());
  job->blocks.assign(blocks.begin(), blocks.end());
  readStep(job);
}

// Takes blocks front-first; each reply's callback calls readStep again until the deque is empty.
void ModuleSession::Impl::readStep(const std::shared_ptr<ReadJob>& job) {
  if (job->blocks.empty()) {
    job->done(std::move(job->result));
    return;
  }
  const Block block = job->blocks.front();
  job->blocks.pop_front();
  transact(requestTo(readRegistersPdu(block.start, block.count)), [this, job, block](Reply r) {
    if (r.error) {
      readRefused(job, block, std::move(r.error));
      return;
    }
    const QList<quint16> values = registersOf(r.pdu);
    for (const SettingRef& ref : std::as_const(job->settings)) {
      const std::uint16_t a = ref.address();
      // Only settings inside the block are filled. For example, start 0x10 with count 4 gives a
      // setting at 0x12 the value values[2].
      if (a >= block.start && a < block.start + block.count) {
        job->result.values.set(ref, values[a - block.start]);
      }
    }
    // The whole block counts as read, including gap registers nobody asked for. Erasing those is a
    // no-op.
    for (int a = block.start; a < block.start + block.count; ++a) {
      job->pending.erase(static_cast<std::uint16_t>(a));
    }
    readStep(job);
  });
}

void ModuleSession::Impl::readRefused(const std::shared_ptr<ReadJob>& job, const Block& block,
                                      Error error) {
  // Only a module exception is shown to the planner. Any other error, such as a timeout or line
  // loss, ends the read at once.
  if (error.failure == Failure::Exception) {
    auto verdict = planner.refused(block, error.exceptionCode, job->wanted());
    switch (verdict.kind) {
      // The planner judged the layout wrong: the remaining wanted registers get a fresh plan.
      case ReadPlanner::Verdict::Kind::Replan: {
        const auto blocks = planner.plan(job->wanted());
        job->blocks.assign(blocks.begin(), blocks.end());
        readStep(job);
        return;
      }
      // The smaller blocks go in front, so they are tried before the rest of the original plan.
      case ReadPlanner::Verdict::Kind::Split:
        job->blocks.insert(job->blocks.begin(), verdict.blocks.begin(), verdict.blocks.end());
        readStep(job);
        return;
      case ReadPlanner::Verdict::Kind::Fail:
        break;
    }
    // Names the setting at the block's first register, if one was asked for; otherwise the
    // description is left empty.
    const auto it =
        std::find_if(job->settings.cbegin(), job->settings.cend(),
                     [&](const SettingRef& ref) { return ref.address() == block.start; });
    const QString what = it != job->settings.cend() ? describe(*it) : QString();
    error.message = QStringLiteral("the module refused to read register %1 (%2): %3")
                        .arg(hex4(block.start), what, error.message);
  }
  job->result.error = std::move(error);
  // Dropping the remaining blocks makes readStep deliver the values read so far together with this
  // error.
  job->blocks.clear();
  readStep(job);
}

// ---------------------------------------------------------------------------------------
// Writing

void ModuleSession::Impl::writeItems(const QList<WriteItem>& items,
                                     std::function<void(WriteResult)> done) {
  // One outcome per item is created up front, in the given order. Station and line settings are
  // set aside by index, to be written after everything else.
  auto job = std::make_shared<WriteJob>();
  job->done = std::move(done);
  QList<WriteItem> plainItems;
  for (qsizetype i = 0; i < items.size(); ++i) {
    job->result.outcomes.append({items[i], false, std::nullopt});
    if (isLineSetting(*items[i].ref.setting)) {
      job->lineItems.append(i);
    } else {
      job->plain.append(i);
      plainItems.append(items[i]);
    }
  }
  // groupWrites sees only the plain items, so its first/count refer to positions in `plain`.
  job->requests = groupWrites(plainItems);
  writeStep(job);
}

void ModuleSession::Impl::writeStep(const std::shared_ptr<WriteJob>& job) {
  // A failure of the line itself returns at once, without a read-back.
  if (lineFailed(job->result.error)) {
    job->done(std::move(job->result));
    return;
  }
  // A module refusal or timeout still reads back what was already acknowledged.
  if (job->next == job->requests.size() || job->result.error) {
    readBack(job);
    return;
  }
  const WriteRequest request = job->requests[job->next++];
  QList<quint16> values;
  for (qsizetype k = 0; k < request.count; ++k) {
    values.append(job->result.outcomes[job->plain[request.first + k]].item.value);
  }
  const WriteItem& first = job->result.outcomes[job->plain[request.first]].item;
  // A single value uses function 06, more use function 16, both starting at the group's first
  // address.
  const QByteArray pdu = values.size() == 1 ? writeRegisterPdu(first.ref.address(), values[0])
                                            : writeRegistersPdu(first.ref.address(), values);
  transact(requestTo(pdu), [this, job, request](Reply r) {
    WriteOutcome& firstOutcome = job->result.outcomes[job->plain[request.first]];
    if (r.error) {
      if (r.error.failure == Failure::Exception) {
        const WriteItem& item = firstOutcome.item;
        // The message names the group's first item, even when the group covers several.
        r.error.message = QStringLiteral("the module refused to write %1 (%2): %3")
                              .arg(describe(item.ref), hex4(item.ref.address()), r.error.message);
      }
      job->result.error = r.error;
    } else {
      // Items are marked written only when the whole group was acknowledged.
      for (qsizetype k = 0; k < request.count; ++k) {
        job->result.outcomes[job->plain[request.first + k]].written = true;
      }
    }
    writeStep(job);
  });
}

// Only acknowledged items are read back, each setting once even if it was written twice.
void ModuleSession::Impl::readBack(const std::shared_ptr<WriteJob>& job) {
  QList<SettingRef> refs;
  for (const qsizetype i : std::as_const(job->plain)) {
    const WriteOutcome& o = job->result.outcomes[i];
    if (o.written && !refs.contains(o.item.ref)) refs.append(o.item.ref);
  }
  readSettings(refs, [this, job](const ReadResult& r) {
    for (const qsizetype i : std::as_const(job->plain)) {
      WriteOutcome& o = job->result.outcomes[i];
      if (o.written && r.values.contains(o.item.ref)) o.readBack = r.values.get(o.item.ref);
    }
    // A write error takes precedence over a read-back error. Any error skips the line settings
    // entirely.
    if (!job->result.error) job->result.error = r.error;
    if (job->result.error) {
      job->done(std::move(job->result));
      return;
    }
    lineStep(job);
  });
}

void ModuleSession::Impl::lineStep(const std::shared_ptr<WriteJob>& job) {
  if (job->nextLineItem == job->lineItems.size()) {
    job->done(std::move(job->result));
    return;
  }
  // Line items run strictly one after another, in the order given; each may move the session
  // before the next.
  const qsizetype index = job->lineItems[job->nextLineItem++];
  writeLine(job->result.outcomes[index].item, [this, job, index](const LineSettingResult& r) {
    WriteOutcome& outcome = job->result.outcomes[index];
    outcome.written = r.outcome.written;
    outcome.readBack = r.outcome.readBack;
    job->result.lineChanges.append(r);
    // The per-setting result is kept as it is. A NotFound with no error of its own becomes a
    // NoReply error on the whole write, which stops any later line items.
    if (r.error) {
      job->result.error = r.error;
    } else if (r.change == LineChange::NotFound) {
      job->result.error =
          makeError(Failure::NoReply,
                    QStringLiteral("the module acknowledged %1 = %2 but answers neither at the new "
                                   "settings nor at %3")
                        .arg(describe(outcome.item.ref),
                             toText(*outcome.item.ref.setting, outcome.item.value),
                             describeWhere(r.station, r.line)));
    }
    if (job->result.error) {
      job->done(std::move(job->result));
      return;
    }
    lineStep(job);
  });
}

// ---------------------------------------------------------------------------------------
// Writing the station or the line settings, and finding the module afterwards

void ModuleSession::Impl::writeLine(const WriteItem& item,
                                    std::function<void(LineSettingResult)> done) {
  auto job = std::make_shared<LineJob>();
  job->item = item;
  job->done = std::move(done);
  // Captured before anything moves, so a failure can return to them.
  job->oldStation = options.station;
  job->oldLine = options.line;
  job->result.outcome = {item, false, std::nullopt};
  // Only settings for which isLineSetting holds are accepted here; anything else fails with
  // NotOpen before any request.
  if (!isLineSetting(*item.ref.setting)) {
    finishLine(
        job,
        makeError(
            Failure::NotOpen,
            QStringLiteral("%1 does not change where the module answers").arg(describe(item.ref))));
    return;
  }
  const bool station = item.ref.setting->encoding == Encoding::Station;
  if (station && (item.value < device::kMinStation || item.value > device::kMaxStation)) {
    finishLine(job, notAStation(item.value));
    return;
  }
  job->newStation = station ? item.value : options.station;
  // lineAfter may give nothing; then only the old settings are ever tried.
  job->newLine = lineAfter(item, options.line);
  const bool stationReachable =
      job->newStation >= device::kMinStation && job->newStation <= device::kMaxStation;
  // A network link's serial side is set at its server: only the station can be moved.
  const bool lineReachable = job->newLine && (station || (line && line->canChangeSettings()));
  // With no reachable new settings, retries and the search after the write stay at the old
  // settings.
  if (!stationReachable || !lineReachable) job->newLine.reset();
  // retries 2 allows 3 attempts in all.
  job->attemptsLeft = options.retries + 1;
  // An unchanged station skips the check, as for a rate, parity or stop-bit change.
  if (job->newStation == job->oldStation) {
    lineWriteAttempt(job, false);
    return;
  }
  // Goes through the session's transact, so the check also ends as NotOpen if the session is
  // closed meanwhile.
  const Send send = [this](Request request, std::function<void(Reply)> then) {
    transact(std::move(request), std::move(then));
  };
  askStation(job->newStation, send, [this, job](const StationCheck& check) {
    job->result.check = check;
    if (Error refusal = stationRefusal(check)) {
      finishLine(job, std::move(refusal));
      return;
    }
    lineWriteAttempt(job, false);
  });
}

// Settings are changed only when they differ. A refusal by the port returns false and leaves
// options as they were. The timeout is re-read because the line derives it from the rate.
bool ModuleSession::Impl::moveTo(const LineJob& job, bool atNew) {
  if (atNew && !job.newLine) return false;
  const LineSettings& wanted = atNew ? *job.newLine : job.oldLine;
  if (line && wanted != line->options().settings) {
    if (line->setSettings(wanted)) return false;
    options.timeoutMs = line->options().timeoutMs;
  }
  // The station is switched even when the serial settings needed no change.
  options.station = atNew ? job.newStation : job.oldStation;
  options.line = wanted;
  return true;
}

void ModuleSession::Impl::lineWriteAttempt(const std::shared_ptr<LineJob>& job, bool atNew) {
  --job->attemptsLeft;
  // New settings the port refuses fall back to the old ones for this attempt.
  if (atNew && !moveTo(*job, true)) atNew = false;
  if (!atNew) moveTo(*job, false);
  Request request = requestTo(writeRegisterPdu(job->item.ref.address(), job->item.value));
  // One try per request at the line level; the retries happen here instead, so they can alternate
  // between settings.
  request.attempts = 1;
  // With retries 2 and new settings available: attempt 1 at old; on NoReply attempt 2 at new; on
  // NoReply again attempt 3 at old; a further NoReply then fails.
  transact(request, [this, job, atNew](Reply r) {
    if (!r.error) {
      job->result.outcome.written = true;
      // The search starts at the new settings only when there are any.
      findModule(job, job->newLine.has_value());
      return;
    }
    if (r.error.failure == Failure::NoReply && job->attemptsLeft > 0) {
      // The acknowledgement may be what was lost: a module that took the write at once
      // answers at the new settings.
      lineWriteAttempt(job, job->newLine.has_value() && !atNew);
      return;
    }
    if (r.error.failure == Failure::Exception) {
      r.error.message =
          QStringLiteral("the module refused to write %1 (%2): %3")
              .arg(describe(job->item.ref), hex4(job->item.ref.address()), r.error.message);
    }
    // On final failure the session returns to the old station and line before reporting.
    moveTo(*job, false);
    finishLine(job, r.error);
  });
}

void ModuleSession::Impl::findModule(const std::shared_ptr<LineJob>& job, bool atNew) {
  if (atNew && !moveTo(*job, true)) atNew = false;
  if (!atNew) moveTo(*job, false);
  transact(requestTo(readRegistersPdu(job->item.ref.address(), 1)), [this, job, atNew](Reply r) {
    // A line failure ends the search. Other errors count as silence.
    if (lineFailed(r.error)) {
      finishLine(job, r.error);
      return;
    }
    // An exception still proves a module answers at these settings.
    const bool answered = !r.error || r.error.failure == Failure::Exception;
    if (!answered) {
      // Silence at the new settings retries once at the old ones. Silence there gives NotFound,
      // with the session left at the old settings.
      if (atNew) {
        findModule(job, false);
        return;
      }
      job->result.change = LineChange::NotFound;
      finishLine(job);
      return;
    }
    const QList<quint16> values = registersOf(r.pdu);
    // Whatever the module holds, as long as the reply carried a value.
    if (!values.isEmpty()) job->result.outcome.readBack = values.first();
    const bool holdsNew =
        values.size() == 1 && sameMeaning(*job->item.ref.setting, values.first(), job->item.value);
    // Answering at the new settings is enough, whatever value it holds.
    if (atNew) {
      job->result.change = LineChange::AtNewSettings;
    } else {
      // At the old settings, a stored value with the new meaning means the change waits for a
      // restart.
      job->result.change = holdsNew ? LineChange::PendingRestart : LineChange::AtOldSettings;
    }
    finishLine(job);
  });
}

void ModuleSession::Impl::finishLine(const std::shared_ptr<LineJob>& job,
                                     std::optional<Error> error) {
  // The station and line reported are where moveTo left the session, even after an error.
  if (error) job->result.error = *error;
  job->result.station = options.station;
  job->result.line = options.line;
  job->done(std::move(job->result));
}

// ---------------------------------------------------------------------------------------
// The public face

ModuleSession::ModuleSession(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

// Defined here, where Impl is complete, as std::unique_ptr of an incomplete type requires.
ModuleSession::~ModuleSession() = default;

Error ModuleSession::open(const SessionOptions& options) {
  // Any previous line is released before the options are checked, so a refused open still leaves
  // the session closed.
  close();
  if (Error error = checkSessionOptions(options)) return error;
  // Parented to the session, and deleted here if it does not open.
  auto* line = new Line(this);
  if (Error error = line->open(sessionLineOptions(options))) {
    delete line;
    return error;
  }
  return impl_->useLine(*line, options, true);
}

void ModuleSession::openAsync(const SessionOptions& options, std::function<void(Error)> done) {
  close();
  if (Error error = checkSessionOptions(options)) {
    // The rejection is posted but dropped if close or another open bumps `opening` first.
    impl_->post([this, done = std::move(done), error, opened = impl_->opening] {
      if (opened == impl_->opening) done(error);
    });
    return;
  }
  auto* line = new Line(this);
  // Held so that close, or the destructor, can abandon the attempt.
  impl_->connecting = line;
  line->openAsync(sessionLineOptions(options),
                  [this, line, options, done = std::move(done)](const Error& error) {
                    // Cleared before useLine, so isOpening is false by the time `done` runs.
                    impl_->connecting = nullptr;
                    if (error) {
                      // Deferred, since the line is still inside its own callback.
                      line->deleteLater();
                    } else {
                      impl_->useLine(*line, options, true);
                    }
                    done(error);
                  });
}

bool ModuleSession::isOpening() const { return !impl_->connecting.isNull(); }

Error ModuleSession::open(Line& line, const SessionOptions& options) {
  close();
  if (Error error = checkSessionOptions(options)) return error;
  // A shared line must already be open; the session never opens it.
  if (!line.isOpen()) return makeError(Failure::NotOpen, QStringLiteral("the line is not open"));
  return impl_->useLine(line, options, false);
}

void ModuleSession::close() { impl_->close(); }

Error ModuleSession::setStation(int station) {
  // Validated as a whole set of options, so the current timeout and block limits must also still
  // pass.
  SessionOptions moved = impl_->options;
  moved.station = station;
  if (Error error = checkSessionOptions(moved)) return error;
  impl_->options.station = station;
  return {};
}

bool ModuleSession::isOpen() const { return impl_->isOpen(); }

const SessionOptions& ModuleSession::options() const { return impl_->options; }

QString ModuleSession::devicePath() const {
  // Empty while lost as well as while closed.
  return isOpen() ? impl_->line->devicePath() : QString();
}

Line* ModuleSession::line() const { return impl_->line; }

const SessionCounters& ModuleSession::counters() const {
  // Before any open this is the default snapshot.
  return impl_->line ? impl_->line->counters() : impl_->retired;
}

namespace {

// `done` guarded by `context`: dropped once the context is gone.
template <typename Result>
std::function<void(Result)> guarded(const QObject* context, std::function<void(Result)> done) {
  // The QPointer turns null when the context is destroyed, and the result is then dropped.
  return [context = QPointer<const QObject>(context), done = std::move(done)](Result result) {
    if (context) done(std::move(result));
  };
}

}  // namespace

// Each operation's result goes out from the event loop, never from inside the call or a
// line's signal, and the next operation starts after it.
void ModuleSession::read(const QList<SettingRef>& settings, std::function<void(ReadResult)> done) {
  impl_->enqueue([this, settings, done = std::move(done)](const std::function<void()>& next) {
    // The result is posted before next() posts runNext, so `done` runs before the following
    // operation starts.
    impl_->readSettings(settings, [this, done, next](ReadResult result) {
      impl_->post([done, result = std::move(result)] { done(result); });
      next();
    });
  });
}

void ModuleSession::write(const QList<WriteItem>& items, std::function<void(WriteResult)> done) {
  impl_->enqueue([this, items, done = std::move(done)](const std::function<void()>& next) {
    impl_->writeItems(items, [this, done, next](WriteResult result) {
      impl_->post([done, result = std::move(result)] { done(result); });
      next();
    });
  });
}

void ModuleSession::writeLineSetting(const WriteItem& item,
                                     std::function<void(LineSettingResult)> done) {
  impl_->enqueue([this, item, done = std::move(done)](const std::function<void()>& next) {
    impl_->writeLine(item, [this, done, next](LineSettingResult result) {
      impl_->post([done, result = std::move(result)] { done(result); });
      next();
    });
  });
}

void ModuleSession::readTemperatures(std::function<void(ReadResult)> done) {
  // One ref per channel, 0 to kChannelCount - 1, of the temperature setting, queued as an ordinary
  // read, so the planner decides how many block requests it needs.
  const Setting* temperature = findSetting("temperature");
  QList<SettingRef> refs;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    refs.append({temperature, channel});
  }
  read(refs, std::move(done));
}

void ModuleSession::read(const QList<SettingRef>& settings, const QObject* context,
                         std::function<void(ReadResult)> done) {
  // The guard only drops the result; the queued operation still runs and frees the queue.
  read(settings, guarded(context, std::move(done)));
}

void ModuleSession::write(const QList<WriteItem>& items, const QObject* context,
                          std::function<void(WriteResult)> done) {
  write(items, guarded(context, std::move(done)));
}

void ModuleSession::readTemperatures(const QObject* context, std::function<void(ReadResult)> done) {
  readTemperatures(guarded(context, std::move(done)));
}

void ModuleSession::writeLineSetting(const WriteItem& item, const QObject* context,
                                     std::function<void(LineSettingResult)> done) {
  writeLineSetting(item, guarded(context, std::move(done)));
}

}  // namespace qv52l::session
