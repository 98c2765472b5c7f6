/*
 * Holds the helpers every command shares: output split between stdout and stderr with a progress
 * line that later output erases, a per-command option parser, conversions between option text and
 * line settings, printing of settings, and signal handling. A command builds a CommandLine, calls
 * parse, then sessionOptions, opens a ModuleSession through openSession, and waits for replies
 * with await or readInSteps. Console keeps one shared flag, progressShown, so that any later out
 * or message first erases a pending bar. catchInterrupts turns SIGINT, SIGTERM and SIGHUP into a
 * byte on a pipe that the event loop reads. The flags set by InterruptsWait and LiveTerminal tell
 * the handler what a second signal must put back before it exits.
 */
#include "cli/cli_support.h"

#include "cli/cli_texts.h"
#include "device/register_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QSocketNotifier>
#include <QTime>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>

namespace qv52l::cli {

namespace {

using session::Encoding;
using session::Setting;

// Upper bounds for --timeout (600000 ms, ten minutes) and --retries; values outside
// 1..kMaxTimeoutMs or 0..kMaxRetries are refused as usage errors.
constexpr int kMaxTimeoutMs = 600000;
constexpr int kMaxRetries = 20;

// Writes the UTF-8 bytes and flushes at once, so a pipe reader sees each piece as soon as it is
// printed.
void write(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fflush(stream);
}

// Turns a UTF-8 pattern from cli_texts into a QString ready for arg().
QString format(const char* pattern) { return QString::fromUtf8(pattern); }

// Written by clearProgress to erase the unfinished stderr line; nothing is written when
// progressShown says no bar is up.
constexpr char kClearLine[] = "\r\x1b[K";
// A bar or live line without its newline stands on stderr's last line: whatever is printed
// next clears it first, or a result would be glued to it ("station 3S4 ...").
bool progressShown = false;

// Written by LiveTerminal around a live display; kShowCursor is also written by the signal
// handler, which uses sizeof - 1 to leave out the terminating null.
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

}  // namespace

// Erases any pending bar before data goes to stdout; when both streams share a terminal, the data
// would otherwise land after the bar on the same line.
void Console::out(const QString& text) {
  clearProgress();
  write(stdout, text);
}
void Console::line(const QString& text) { out(text + QLatin1Char('\n')); }
// Compact JSON contains no newlines, so each object is exactly one line for line-oriented readers.
void Console::json(const QJsonObject& object) {
  line(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
// Erases any bar, then prefixes text::kPrefix and ends the line.
void Console::message(const QString& text) {
  clearProgress();
  write(stderr, format(text::kPrefix) + text + QLatin1Char('\n'));
}
// A text ending in a newline is a finished line, such as printFrame's frames, so the bar is erased
// first. A text without one leaves the flag set, so the next output erases it. Example:
// progress("12/40") sets progressShown, and a following Console::line erases it before printing.
// Empty text leaves the flag false.
void Console::progress(const QString& text) {
  if (text.endsWith(QLatin1Char('\n'))) clearProgress();
  write(stderr, text);
  progressShown = !text.isEmpty() && !text.endsWith(QLatin1Char('\n'));
}
// The flag is cleared before writing, so repeated calls write the erase sequence only once.
void Console::clearProgress() {
  if (!progressShown) return;
  progressShown = false;
  write(stderr, QString::fromLatin1(kClearLine));
}
// isatty gives 1 for a terminal; any other result, an error included, counts as not a terminal.
bool Console::stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool Console::stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The options depend on line. None has only help and json. Port adds port, timeout and verbose.
// Session also adds baud, parity, stop-bits, station and retries, each with a default, so
// sessionOptions always has text to check.
CommandLine::CommandLine(QString name, QString synopsis, const QString& description, Line line)
    : name_(std::move(name)), synopsis_(std::move(synopsis)), line_(line) {
  // Single-dash words such as -port are read as long options, not as clusters of one-letter
  // options.
  parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser_.setApplicationDescription(description);
  // Our own, as Qt's help option would also offer --help-all, which lists Qt's options.
  addOption({{QStringLiteral("h"), QStringLiteral("help")},
             QStringLiteral("Displays help on this command.")});
  if (line != Line::None) {
    addOption({QStringLiteral("port"), QStringLiteral("The port: COMn or a device path."),
               QStringLiteral("COMn|PATH")});
  }
  if (line == Line::Session) {
    addOption({QStringLiteral("baud"), QStringLiteral("Line rate: %1 (9600).").arg(rateList()),
               QStringLiteral("RATE"), QStringLiteral("9600")});
    addOption({QStringLiteral("parity"), QStringLiteral("none, odd or even (none)."),
               QStringLiteral("PARITY"), QStringLiteral("none")});
    addOption({QStringLiteral("stop-bits"), QStringLiteral("1, 1.5 or 2 (1)."), QStringLiteral("N"),
               QStringLiteral("1")});
    addOption({QStringLiteral("station"),
               QStringLiteral("The module's station address, 1..247 (1)."), QStringLiteral("N"),
               QStringLiteral("1")});
    addOption({QStringLiteral("retries"),
               QStringLiteral("Repeats of a request that got no reply (2)."), QStringLiteral("N"),
               QStringLiteral("2")});
  }
  // --timeout has no default; an empty value becomes 0 in timeoutMs, and the help text gives the
  // wait used then.
  if (line != Line::None) {
    addOption({QStringLiteral("timeout"),
               QStringLiteral("Milliseconds to wait for a reply (wire time at the rate + 200)."),
               QStringLiteral("MS")});
    addOption({QStringLiteral("verbose"),
               QStringLiteral("Every frame sent and received, in hex, on stderr.")});
  }
  addOption({QStringLiteral("json"), QStringLiteral("Print one JSON object.")});
}

// Records every name of an option that takes a value, so that parse can tell a negative number
// after it is that option's value.
void CommandLine::addOption(const QCommandLineOption& option) {
  parser_.addOption(option);
  if (!option.valueName().isEmpty()) valueOptions_ << option.names();
}

// Negative numbers that do not follow a value-taking option are moved after a "--", so that
// QCommandLineParser takes them as positional arguments, not unknown options. Example: `offset
// -1.5 --channel 3` becomes `offset --channel 3 -- -1.5`. Moved numbers come after every other
// positional argument. The first entry stands in the program-name slot, which the parser skips.
std::optional<int> CommandLine::parse(const QStringList& arguments) {
  // A negative number is a value, not an option ("write offset -1.5").
  // A negative number is a value, not an option ("write offset -1.5"), unless it is the
  // value of the option before it ("--interval -1", refused later with a reason).
  QStringList args{QStringLiteral("qv52l ") + name_};
  QStringList values;
  QString previous;
  for (const QString& argument : arguments) {
    // A leading '-' followed by a digit or '.' marks a number such as -3 or -.5; a lone '-' is too
    // short to count.
    const bool negative = argument.size() > 1 && argument.front() == QLatin1Char('-') &&
                          (argument.at(1).isDigit() || argument.at(1) == QLatin1Char('.'));
    // Strips all leading dashes from the previous argument, so --interval and -interval both match
    // the bare name kept in valueOptions_.
    QString option = previous;
    while (option.startsWith(QLatin1Char('-'))) option.remove(0, 1);
    if (negative && !valueOptions_.contains(option)) {
      values << argument;
    } else {
      args << argument;
    }
    previous = argument;
  }
  // Everything after "--" is positional for QCommandLineParser, so the moved numbers cannot be
  // taken as options.
  if (!values.isEmpty()) args << QStringLiteral("--") << values;
  if (!parser_.parse(args)) return usageError(parser_.errorText());
  // Help is handled before the port check, so --help works without --port; kDone tells the caller
  // there is nothing left to do.
  if (parser_.isSet(QStringLiteral("help"))) {
    QString help = parser_.helpText();
    // Qt names the program by its path; the first line is ours.
    help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
    Console::out(QStringLiteral("usage: qv52l %1 %2\n").arg(name_, synopsis_) + help +
                 QLatin1Char('\n') + format(text::kExitCodesHelp) + QLatin1Char('\n'));
    return kDone;
  }
  // Commands that open a line need a port that is not blank; since port() trims, a port of only
  // spaces counts as missing.
  if (line_ != Line::None && port().isEmpty()) return usageError(format(text::kPortRequired));
  return std::nullopt;
}

// Example: with count 1 and the arguments a b, the command is refused and b, the first extra
// argument, is named.
std::optional<int> CommandLine::positionalAtMost(qsizetype count) const {
  const QStringList arguments = positional();
  if (arguments.size() <= count) return std::nullopt;
  return usageError(format(text::kTooManyArguments).arg(arguments.at(count)));
}

QString CommandLine::port() const { return parser_.value(QStringLiteral("port")).trimmed(); }

// Empty text gives 0 rather than nothing. A bad value is reported and gives nothing, so callers
// can tell "not given" from "refused".
std::optional<int> CommandLine::timeoutMs() const {
  const QString value = parser_.value(QStringLiteral("timeout"));
  if (value.isEmpty()) return 0;
  const auto ms = wholeNumber(value, 1, kMaxTimeoutMs);
  if (!ms) {
    badValue(QStringLiteral("--timeout"), value, QStringLiteral("1..%1").arg(kMaxTimeoutMs));
  }
  return ms;
}

// Checks each option in a fixed order and stops at the first bad one, so only one message is
// printed. Every option here except timeout has a default, so empty text can only come from an
// explicit empty value such as --baud=.
std::optional<session::SessionOptions> CommandLine::sessionOptions() const {
  session::SessionOptions options;
  options.port = port();
  const auto option = [this](const char* name) {
    return parser_.value(QString::fromLatin1(name)).trimmed();
  };
  const auto baud = rateNamed(option("baud"));
  if (!baud) {
    badValue(QStringLiteral("--baud"), option("baud"), QStringLiteral("one of %1").arg(rateList()));
    return std::nullopt;
  }
  const auto parity = parityNamed(option("parity"));
  if (!parity) {
    badValue(QStringLiteral("--parity"), option("parity"), QStringLiteral("none, odd or even"));
    return std::nullopt;
  }
  const auto stopBits = stopBitsNamed(option("stop-bits"));
  if (!stopBits) {
    badValue(QStringLiteral("--stop-bits"), option("stop-bits"), QStringLiteral("1, 1.5 or 2"));
    return std::nullopt;
  }
  const auto station = wholeNumber(option("station"), device::kMinStation, device::kMaxStation);
  if (!station) {
    badValue(QStringLiteral("--station"), option("station"), QStringLiteral("1..247"));
    return std::nullopt;
  }
  const auto retries = wholeNumber(option("retries"), 0, kMaxRetries);
  if (!retries) {
    badValue(QStringLiteral("--retries"), option("retries"),
             QStringLiteral("0..%1").arg(kMaxRetries));
    return std::nullopt;
  }
  // timeoutMs has already printed its reason, so only the empty result is passed on.
  const auto timeout = timeoutMs();
  if (!timeout) return std::nullopt;
  options.line = {*baud, *parity, *stopBits};
  options.station = *station;
  options.retries = *retries;
  options.timeoutMs = *timeout;
  return options;
}

std::optional<double> CommandLine::number(const QString& name, double low, double high) const {
  bool ok = false;
  const QString text = parser_.value(name);
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < low || value > high) {
    badValue(QStringLiteral("--") + name, text,
             QStringLiteral("a number from %1 to %2").arg(low).arg(high));
    return std::nullopt;
  }
  return value;
}

// Returns usageError's kBadUsage, so callers can return it directly, as channelsFor does.
int CommandLine::badValue(const QString& option, const QString& value, const QString& expected) {
  return usageError(format(text::kBadOptionValue).arg(option, value, expected));
}

int CommandLine::usageError(const QString& message) {
  Console::message(message);
  return kBadUsage;
}

// Surrounding spaces are ignored; toInt fails on fractions and on values beyond int. Example: " 12
// " with 1..247 gives 12, and "0" gives nothing.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < low || value > high) return std::nullopt;
  return value;
}

// Case and surrounding spaces are ignored: " Even " gives EvenParity.
std::optional<QSerialPort::Parity> parityNamed(const QString& name) {
  const QString word = name.trimmed().toLower();
  if (word == QLatin1String("none")) return QSerialPort::NoParity;
  if (word == QLatin1String("odd")) return QSerialPort::OddParity;
  if (word == QLatin1String("even")) return QSerialPort::EvenParity;
  return std::nullopt;
}

// The range check first turns away non-numbers, zero and negatives; then only rates listed in
// device::pcRates() pass.
std::optional<qint32> rateNamed(const QString& text) {
  const auto rate = wholeNumber(text, 1, std::numeric_limits<int>::max());
  if (!rate || !device::pcRates().contains(*rate)) return std::nullopt;
  return *rate;
}

// Lists the rates in the order pcRates() gives them, for help and error texts.
QString rateList() {
  QStringList rates;
  for (const qint32 rate : device::pcRates()) rates << QString::number(rate);
  return rates.join(QStringLiteral(", "));
}

// Every value the module holds; a port that cannot run one says so when it is opened.
std::optional<QSerialPort::StopBits> stopBitsNamed(const QString& name) {
  const QString word = name.trimmed();
  if (word == QLatin1String("1")) return QSerialPort::OneStop;
  if (word == QLatin1String("1.5")) return QSerialPort::OneAndHalfStop;
  if (word == QLatin1String("2")) return QSerialPort::TwoStop;
  return std::nullopt;
}

// Any parity other than odd and even is named none.
QString parityName(QSerialPort::Parity parity) {
  switch (parity) {
    case QSerialPort::OddParity:
      return QStringLiteral("odd");
    case QSerialPort::EvenParity:
      return QStringLiteral("even");
    default:
      return QStringLiteral("none");
  }
}

// Any stop-bits value other than 1.5 and 2 is named 1.
QString stopBitsName(QSerialPort::StopBits stopBits) {
  switch (stopBits) {
    case QSerialPort::OneAndHalfStop:
      return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
      return QStringLiteral("2");
    default:
      return QStringLiteral("1");
  }
}

// Builds the text from the name's data and size, so the name needs no terminating null.
QString settingName(const Setting& setting) {
  return QString::fromLatin1(setting.name.data(), static_cast<qsizetype>(setting.name.size()));
}

// kNoChannel marks a module-wide setting; any other value is used as an index into
// channelEntries().
QString settingLabel(const session::SettingRef& ref) {
  if (ref.channel == session::kNoChannel) return settingName(*ref.setting);
  return device::channelEntries().at(ref.channel) + QLatin1Char(' ') + settingName(*ref.setting);
}

// toJson gives null for raw values it cannot express. For temperatures and device rates, a fixed
// text from cli_texts replaces toText's wording; every other case falls through to toText.
QString displayText(const Setting& setting, std::uint16_t raw) {
  const QJsonValue value = session::toJson(setting, raw);
  if (value.isNull() && setting.encoding == Encoding::Temperature) {
    return format(text::kTemperatureError);
  }
  if (value.isNull() && setting.encoding == Encoding::DeviceRate) {
    return format(text::kNoRate).arg(raw);
  }
  return session::toText(setting, raw);
}

QString settingsHelp() {
  return format(text::kSettingsHelp).arg(device::sensorTypeEntries().join(QStringLiteral(", ")));
}

QString settingNames() {
  QStringList names;
  for (const Setting& setting : session::settingsTable()) {
    names << settingName(setting);
  }
  return names.join(QStringLiteral(", "));
}

// Module settings refuse any --channel and yield only kNoChannel. For channel settings, an absent
// option (when allowed) means all, as does "all" in any case. A number n in 1..kChannelCount is
// stored zero-based. Example: --channel 3 gives channels {2} with all false; --channel all gives
// 0..kChannelCount-1 with all true.
std::variant<ChannelChoice, int> channelsFor(const Setting& setting, const QString& option,
                                             bool requireForChannelSetting) {
  const QString name = settingName(setting);
  ChannelChoice choice;
  if (setting.scope == session::Scope::Module) {
    if (!option.isEmpty()) {
      return CommandLine::usageError(format(text::kChannelOfModuleSetting).arg(name));
    }
    choice.channels = {session::kNoChannel};
    return choice;
  }
  if (option.isEmpty() && requireForChannelSetting) {
    return CommandLine::usageError(format(text::kChannelRequired).arg(name));
  }
  if (option.isEmpty() ||
      option.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
    choice.all = true;
    for (int n = 0; n < device::kChannelCount; ++n) choice.channels << n;
    return choice;
  }
  const auto channel = wholeNumber(option, 1, device::kChannelCount);
  if (!channel) {
    return CommandLine::badValue(QStringLiteral("--channel"), option,
                                 QStringLiteral("1..%1 or all").arg(device::kChannelCount));
  }
  choice.channels = {*channel - 1};
  return choice;
}

// With all set, JSON holds an array in channel order and text prints one line per channel, its
// name padded to six columns. Otherwise only the first channel is printed.
void printSetting(const Setting& setting, const ChannelChoice& choice,
                  const session::RegisterValues& values, bool json) {
  const QString name = settingName(setting);
  // A value that did not arrive (a write whose read-back failed) is null, never a number.
  const auto jsonOf = [&](int channel) {
    const auto raw = values.get(session::SettingRef{&setting, channel});
    return raw ? session::toJson(setting, *raw) : QJsonValue();
  };
  const auto textOf = [&](int channel) {
    const auto raw = values.get(session::SettingRef{&setting, channel});
    return raw ? displayText(setting, *raw) : format(text::kNotRead);
  };
  if (json) {
    QJsonValue value;
    if (choice.all) {
      QJsonArray list;
      for (const int channel : choice.channels) list.append(jsonOf(channel));
      value = list;
    } else {
      value = jsonOf(choice.channels.first());
    }
    Console::json(QJsonObject{{name, value}});
  } else if (choice.all) {
    for (const int channel : choice.channels) {
      Console::line(device::channelEntries().at(channel).leftJustified(6) + textOf(channel));
    }
  } else {
    Console::line(textOf(choice.channels.first()));
  }
}

// The first positional argument names the setting; further positionals are not checked here.
std::variant<SettingChoice, int> settingAndChannels(const CommandLine& cli, bool requireChannel) {
  const QStringList positional = cli.positional();
  if (positional.isEmpty()) {
    return CommandLine::usageError(format(text::kSettingMissing).arg(settingNames()));
  }
  // The lookup uses the exact text given, converted to std::string.
  const Setting* setting = session::findSetting(positional.first().toStdString());
  if (!setting) {
    return CommandLine::usageError(
        format(text::kUnknownSetting).arg(positional.first(), settingNames()));
  }
  auto chosen =
      channelsFor(*setting, cli.parser().value(QStringLiteral("channel")), requireChannel);
  // A refusal from channelsFor has already been printed; its code is passed up unchanged.
  if (const int* code = std::get_if<int>(&chosen)) return *code;
  return SettingChoice{setting, std::get<ChannelChoice>(std::move(chosen))};
}

// Frames go through progress with a trailing newline, so they erase any bar and leave none behind.
// The pattern is chosen in order: sent, bad CRC, expected reply, otherwise dropped.
void printFrame(const session::FrameEvent& event) {
  const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
  const QString hex = QString::fromLatin1(event.adu.toHex(' ')).toUpper();
  const char* pattern = event.sent       ? text::kFrameSent
                        : !event.crcOk   ? text::kFrameBadCrc
                        : event.expected ? text::kFrameReceived
                                         : text::kFrameDropped;
  Console::progress(format(pattern).arg(time, hex) + QLatin1Char('\n'));
}

std::optional<int> openSession(session::ModuleSession& moduleSession,
                               const session::SessionOptions& options, bool verbose) {
  // The connection is made before open, so frames emitted while opening are printed too.
  if (verbose) QObject::connect(&moduleSession, &session::ModuleSession::frame, &printFrame);
  if (const session::Error error = moduleSession.open(options)) return failed(error);
  return std::nullopt;
}

// The interrupt check sits between steps, so a request already on the line finishes first. Values
// from every step are merged, including those a failing step still returned, and reading stops at
// the first error. Example: with three steps and the second failing, the result keeps the first
// step's values plus any the second delivered, skips the third, and carries the second's error.
session::ReadResult readInSteps(session::ModuleSession& moduleSession,
                                const QList<session::SettingRef>& refs) {
  session::ReadResult all;
  for (const QList<session::SettingRef>& step : session::readSteps(refs)) {
    if (interrupted()) break;
    const auto result =
        await<session::ReadResult>([&](auto done) { moduleSession.read(step, std::move(done)); });
    for (const session::SettingRef& ref : step) {
      if (const auto value = result.values.get(ref)) all.values.set(ref, *value);
    }
    if (result.error) {
      all.error = result.error;
      break;
    }
  }
  return all;
}

// A missing reply adds a hint line after the message; the exit code comes from exitCodeFor for the
// kind of failure.
int failed(const session::Error& error) {
  Console::message(error.message);
  if (error.failure == session::Failure::NoReply) Console::message(format(text::kNoReplyHint));
  return exitCodeFor(error.failure);
}

namespace {

// The handler writes to interruptPipe[1] and the notifier reads interruptPipe[0]; -1 means not yet
// created, so catchInterrupts sets the pipe up at most once.
int interruptPipe[2] = {-1, -1};
// Set on the first signal and never cleared in this file; interrupted() reads it.
volatile std::sig_atomic_t interruptSeen = 0;
// What a second interrupt puts back before it ends the process at once: the terminal's
// settings (while keys are kept quiet) and the cursor (while it is hidden).
volatile std::sig_atomic_t terminalSaved = 0;
volatile std::sig_atomic_t cursorHidden = 0;
// Set while an InterruptsWait lives; a second signal then only writes another byte instead of
// exiting.
volatile std::sig_atomic_t interruptsWait = 0;
// Filled by LiveTerminal and read by the handler; used only while terminalSaved is set.
termios savedTerminal{};
QSocketNotifier* interruptNotifier = nullptr;

// A second signal while no InterruptsWait lives puts back the terminal and cursor, then leaves
// through _exit with kInterrupted, without unwinding. Any other signal marks the interrupt and
// writes one byte; if the non-blocking pipe is full, the write fails and the flag alone records
// it.
void onSignal(int) {
  if (interruptSeen != 0 && interruptsWait == 0) {
    // The user insists: whatever the command is waiting for, it ends now.
    if (terminalSaved != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    if (cursorHidden != 0) {
      [[maybe_unused]] const auto shown =
          ::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
    }
    ::_exit(kInterrupted);
  }
  interruptSeen = 1;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(interruptPipe[1], &byte, 1);
}

}  // namespace

// If the pipe cannot be made, no handler is installed and the signals keep their default action;
// onInterrupt then does nothing, since no notifier exists.
void catchInterrupts() {
  // Close-on-exec: `qv52l report` hands over to another program, which must not inherit
  // it. Non-blocking: the handler never waits on a full pipe.
  if (interruptPipe[0] >= 0 || ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The handler only writes a byte; the event loop reads it, so that every reaction runs
  // as an ordinary event. No loop is quit from here: a loop that waits for a reply keeps
  // waiting for it, and the command winds up once the request on the line is done.
  interruptNotifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, qApp);
  // Connected first, so it drains one byte per activation before any onInterrupt handler runs;
  // this keeps the notifier from firing again for the same signal.
  QObject::connect(interruptNotifier, &QSocketNotifier::activated, interruptNotifier, [] {
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(interruptPipe[0], &byte, 1);
  });
  // The same handler serves all three signals; the empty mask blocks no other signal while it
  // runs.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The terminal went away (an ssh session dropped): the command winds up as for SIGTERM.
  ::sigaction(SIGHUP, &action, nullptr);
}

// Stays true for the rest of the process once any signal has been seen.
bool interrupted() { return interruptSeen != 0; }

// Does nothing when catchInterrupts has not set up the notifier. The connection ends with context,
// so the handler never runs for a destroyed object.
void onInterrupt(const QObject* context, std::function<void()> handler) {
  if (interruptNotifier == nullptr) return;
  QObject::connect(interruptNotifier, &QSocketNotifier::activated, context,
                   [handler = std::move(handler)] { handler(); });
}

int interruptedExit() {
  Console::message(format(text::kInterrupted));
  return kInterrupted;
}

// Sets the flag the handler checks before exiting on a second signal; the destructor clears it.
InterruptsWait::InterruptsWait() { interruptsWait = 1; }

InterruptsWait::~InterruptsWait() { interruptsWait = 0; }

// The terminal is changed only when stdin is a terminal, the process group is in the foreground
// and the settings could be saved. A tcgetpgrp result of -1 counts as not background.
// terminalSaved is raised before the change, so a signal between the two still puts the settings
// back.
LiveTerminal::LiveTerminal() {
  // Not from the background: a job there that touched its terminal would be stopped.
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  const bool background = foreground != -1 && foreground != ::getpgrp();
  if (::isatty(STDIN_FILENO) == 1 && !background &&
      ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    termios quiet = savedTerminal;
    // No echo and no line editing; signals stay, so that Ctrl-C still stops the command.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    terminalSaved = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // The cursor is hidden on stdout even when stdin is not a terminal; cursorHidden lets the
  // handler show it again.
  Console::out(QString::fromLatin1(kHideCursor));
  cursorHidden = 1;
}

// Puts back only what the constructor changed, clearing each flag so a later signal does not put
// it back a second time.
LiveTerminal::~LiveTerminal() {
  if (terminalSaved != 0) {
    // Keys typed meanwhile are dropped rather than handed to the shell afterwards.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    terminalSaved = 0;
  }
  Console::out(QString::fromLatin1(kShowCursor));
  cursorHidden = 0;
}

}  // namespace qv52l::cli
