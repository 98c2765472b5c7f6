/*
 * Gives a module a new station address as a chain of asynchronous steps on a Modbus line. start
 * records the target and the optional source, then checkFree makes sure no module holds the
 * target. findSource identifies the module at the source (station 0 when none is given), and
 * writeStation writes the new station through a ModuleSession. confirm reads the identity at the
 * new station and compares module IDs. Each branch ends in refuse, fail or finish, which posts the
 * accumulated result to the done callback through q's event queue.
 */
#include "session/jobs/addressing.h"

#include "device/register_map.h"
#include "session/line/modbus_frames.h"

#include <QPointer>

namespace qv52l::session {

namespace {

// The station address, rate, module temperature and ID in one request.
constexpr std::uint16_t kIdentFirst = device::RegStationAddr;
// The +1 counts both ends, so the first value read is the station address and the last is the
// module ID.
constexpr std::uint16_t kIdentCount = device::RegRandomId - device::RegStationAddr + 1;

struct Identity {
  int station = 0;
  std::uint16_t id = 0;
};

}  // namespace

// Holds the state of one run; start resets result and the target fields. line is a QPointer, so a
// destroyed Line reads as null and is reported as NotOpen.
struct AddressOperation::Impl {
  Impl(AddressOperation* operation, Line& busLine, SessionOptions options)
      : q(operation), line(&busLine), base(std::move(options)) {}

  void ident(int station, std::function<void(const Reply&, std::optional<Identity>)> then);
  void checkFree();
  void findSource();
  void writeStation(const Identity& found);
  void confirm(const Identity& found);
  void refuse(const QString& why);
  void fail(const Error& error);
  void finish();

  AddressOperation* q;
  QPointer<Line> line;
  SessionOptions base;
  int to = 0;
  std::optional<int> from;
  std::function<void(AddressResult)> done;
  // Kept as a member so the session outlives writeLineSetting, whose reply arrives later.
  std::unique_ptr<ModuleSession> module;
  AddressResult result;
};

void AddressOperation::Impl::ident(
    int station, std::function<void(const Reply&, std::optional<Identity>)> then) {
  if (!line || !line->isOpen()) {
    fail({Failure::NotOpen, 0, QStringLiteral("the line is closed")});
    return;
  }
  line->transact({station, readRegistersPdu(kIdentFirst, kIdentCount), 0, 0}, q,
                 [then = std::move(then)](const Reply& reply) {
                   std::optional<Identity> identity;
                   if (!reply.error) {
                     const QList<quint16> values = registersOf(reply.pdu);
                     // QList::value gives 0 for a missing index, so a short reply yields station 0
                     // and ID 0 instead of reading past the list.
                     identity = Identity{values.value(0), values.value(kIdentCount - 1)};
                   }
                   then(reply, identity);
                 });
}

void AddressOperation::Impl::checkFree() {
  if (!line || !line->isOpen()) {
    fail({Failure::NotOpen, 0, QStringLiteral("the line is closed")});
    return;
  }
  // The same guard as every station write; the module's own write asks again, as the
  // line may have changed while the source was looked for.
  checkStation(*line, to, q, [this](const StationCheck& check) {
    // With no refusal the run goes on. A refusal other than BadStation is a failure. BadStation
    // with a check error is refused with that message. Otherwise the station is taken: the check
    // is stored in result.taken, and the hint depends on whether several modules collide.
    const Error refusal = stationRefusal(check);
    if (!refusal) {
      findSource();
    } else if (refusal.failure != Failure::BadStation) {
      fail(refusal);
    } else if (check.error) {
      refuse(check.error.message);  // not a module's station
    } else {
      result.taken = check;
      refuse(stationTakenReason(check) +
             (check.collision ? QStringLiteral(": give them other stations before this one")
                              : QStringLiteral(": pick a station no module holds (qv52l scan "
                                               "--stations 1-247 lists them)")));
    }
  });
}

void AddressOperation::Impl::findSource() {
  const int source = from.value_or(0);
  ident(source, [this, source](const Reply& reply, std::optional<Identity> found) {
    if (found) {
      // Station 0 is answered with the module's own address; a listed one with itself.
      writeStation(*found);
      return;
    }
    // A garbled reply is taken to mean that several modules answered at once; this is a refusal,
    // not a failure.
    if (reply.garbled) {
      result.severalAtSource = true;
      refuse(source == 0
                 ? QStringLiteral("several modules answer station 0: leave only the new module "
                                  "on the line, or name its present station with --from")
                 : QStringLiteral("several modules answer station %1: leave only one of them on "
                                  "the line")
                       .arg(source));
      return;
    }
    // The generic NoReply is replaced by a message that, for station 0, points at wiring, rate and
    // parity.
    if (reply.error.failure == Failure::NoReply) {
      fail({Failure::NoReply, 0,
            source == 0 ? QStringLiteral("no module answers station 0: check the wiring, the "
                                         "rate and the parity")
                        : QStringLiteral("no module answers station %1").arg(source)});
      return;
    }
    fail(reply.error);
  });
}

void AddressOperation::Impl::writeStation(const Identity& found) {
  result.from = found.station;
  result.id = found.id;
  // The reported station becomes the session's station, so a value outside
  // kMinStation..kMaxStation stops the run here.
  if (found.station < device::kMinStation || found.station > device::kMaxStation) {
    fail({Failure::Exception, 0,
          QStringLiteral("the module reports station %1, which no module holds")
              .arg(found.station)});
    return;
  }
  module = std::make_unique<ModuleSession>();
  SessionOptions options = base;
  options.station = found.station;
  if (const Error error = module->open(*line, options)) {
    fail(error);
    return;
  }
  const SettingRef ref{findSetting("station"), kNoChannel};
  module->writeLineSetting(
      {ref, static_cast<std::uint16_t>(to)}, q, [this, found](const LineSettingResult& written) {
        // Recorded before the error check, so a failed step still reports whether the write went
        // through.
        result.written = written.outcome.written;
        if (written.error) {
          fail(written.error);
          return;
        }
        // Only AtNewSettings is confirmed by reading back. PendingRestart finishes without a
        // check, and the other two cases fail with both stations named.
        switch (written.change) {
          case LineChange::AtNewSettings:
            confirm(found);
            return;
          case LineChange::PendingRestart:
            result.outcome = AddressOutcome::PendingRestart;
            finish();
            return;
          case LineChange::AtOldSettings:
            fail({Failure::Exception, 0,
                  QStringLiteral("the module acknowledged station %1 but still holds %2")
                      .arg(to)
                      .arg(found.station)});
            return;
          case LineChange::NotFound:
            fail({Failure::NoReply, 0,
                  QStringLiteral("the module acknowledged station %1 and answers at neither %1 "
                                 "nor %2")
                      .arg(to)
                      .arg(found.station)});
            return;
        }
      });
}

void AddressOperation::Impl::confirm(const Identity& found) {
  ident(to, [this, found](const Reply& reply, std::optional<Identity> there) {
    if (!there) {
      fail(reply.error ? reply.error
                       : Error{Failure::NoReply, 0,
                               QStringLiteral("no module answers station %1").arg(to)});
      return;
    }
    // Matching IDs ensure that another module already answering at the new station is not taken
    // for the renamed one.
    if (there->id != found.id) {
      fail({Failure::Exception, 0,
            QStringLiteral("station %1 answers with module ID %2, not %3")
                .arg(to)
                .arg(there->id)
                .arg(found.id)});
      return;
    }
    result.outcome = AddressOutcome::Done;
    finish();
  });
}

void AddressOperation::Impl::refuse(const QString& why) {
  result.outcome = AddressOutcome::Refused;
  result.refusal = why;
  finish();
}

void AddressOperation::Impl::fail(const Error& error) {
  result.outcome = AddressOutcome::Failed;
  result.error = error;
  finish();
}

void AddressOperation::Impl::finish() {
  // The callback is taken out of done before it is posted, and result is copied into the queued
  // call, so later changes to result do not reach it.
  auto call = std::move(done);
  if (!call) return;
  // Queued on q, the callback runs from the event loop after the current step has returned, not
  // inside it.
  QMetaObject::invokeMethod(
      q, [call = std::move(call), outcome = result] { call(outcome); }, Qt::QueuedConnection);
}

AddressOperation::AddressOperation(Line& line, SessionOptions base, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this, line, std::move(base))) {}

AddressOperation::~AddressOperation() = default;

void AddressOperation::start(int to, std::optional<int> from,
                             std::function<void(AddressResult)> done) {
  impl_->to = to;
  impl_->from = from;
  impl_->done = std::move(done);
  // Clearing result keeps fields from an earlier start out of this run's report.
  impl_->result = {};
  impl_->result.to = to;
  impl_->checkFree();
}

}  // namespace qv52l::session
