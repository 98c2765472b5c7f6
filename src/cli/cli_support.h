#pragma once

// What every command shares: its options, where its output goes, the session it opens,
// and waiting for the session's answers on the event loop.

#include "cli/exit_codes.h"
#include "session/module/module_session.h"
#include "session/module/settings_table.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace qv52l::cli {

// Data to stdout, messages to stderr; both unbuffered towards the reader (a pipe sees
// every line as soon as it is written).
class Console {
 public:
  static void out(const QString& text);         // as it stands
  static void line(const QString& text);        // with a newline
  static void json(const QJsonObject& object);  // one line
  static void message(const QString& text);     // "qv52l: text" on stderr
  // stderr, as it stands; a text without a newline stays on the line until the next
  // output (or clearProgress()) clears it.
  static void progress(const QString& text);
  static void clearProgress();  // the bar or live line off stderr's last line
  [[nodiscard]] static bool stdoutIsTerminal();
  [[nodiscard]] static bool stderrIsTerminal();
};

// One command's command line: the common options, the line options where the command
// opens a session, and its own.
class CommandLine {
 public:
  // None: no port. Port: --port, --timeout, --verbose. Session: also the line options,
  // --station and --retries.
  enum class Line { None, Port, Session };
  CommandLine(QString name, QString synopsis, const QString& description, Line line);

  void addOption(const QCommandLineOption& option);
  // Parses; on --help prints it and gives kDone, on an error prints why and gives
  // kBadUsage. Nothing while the command is to run.
  [[nodiscard]] std::optional<int> parse(const QStringList& arguments);

  [[nodiscard]] const QCommandLineParser& parser() const { return parser_; }
  [[nodiscard]] QStringList positional() const { return parser_.positionalArguments(); }
  // kBadUsage (said) when more than `count` arguments follow the command.
  [[nodiscard]] std::optional<int> positionalAtMost(qsizetype count) const;
  [[nodiscard]] bool json() const { return parser_.isSet(QStringLiteral("json")); }
  [[nodiscard]] bool verbose() const { return parser_.isSet(QStringLiteral("verbose")); }
  // The session's options from --port and the line options; on a bad value says why.
  [[nodiscard]] std::optional<session::SessionOptions> sessionOptions() const;
  [[nodiscard]] QString port() const;
  [[nodiscard]] std::optional<int> timeoutMs() const;
  // The finite number in [low, high] that option `name` holds; on a bad value says why.
  [[nodiscard]] std::optional<double> number(const QString& name, double low, double high) const;

  // Prints "option value: expected what" and gives kBadUsage.
  static int badValue(const QString& option, const QString& value, const QString& expected);
  static int usageError(const QString& message);

 private:
  QString name_;
  QString synopsis_;
  Line line_;
  QCommandLineParser parser_;
  QStringList valueOptions_;  // names of the options that take a value
};

// A whole number in [low, high] from an option's text.
[[nodiscard]] std::optional<int> wholeNumber(const QString& text, int low, int high);
// A rate both ends can run (device::pcRates()), and those rates for help and messages.
[[nodiscard]] std::optional<qint32> rateNamed(const QString& text);
[[nodiscard]] QString rateList();
[[nodiscard]] std::optional<QSerialPort::Parity> parityNamed(const QString& name);
[[nodiscard]] std::optional<QSerialPort::StopBits> stopBitsNamed(const QString& name);
[[nodiscard]] QString parityName(QSerialPort::Parity parity);
[[nodiscard]] QString stopBitsName(QSerialPort::StopBits stopBits);

// The setting's name as the command line and JSON write it.
[[nodiscard]] QString settingName(const session::Setting& setting);
// "temperature", "CH3 temperature".
[[nodiscard]] QString settingLabel(const session::SettingRef& ref);
// A value as a terminal shows it: toText, but in English where the window's word is
// Chinese (the error marker, a code that is no rate).
[[nodiscard]] QString displayText(const session::Setting& setting, std::uint16_t raw);
// The setting names for messages: "temperature, resistance, ...".
[[nodiscard]] QString settingNames();
// The settings, their values and the sensor-type names, for help texts.
[[nodiscard]] QString settingsHelp();

// `--channel N|all` for `setting`: the channels (0..15) it names, or the exit code of a
// refusal (already printed). A module setting takes no channel.
struct ChannelChoice {
  QList<int> channels;  // {kNoChannel} for a module setting
  bool all = false;
};
[[nodiscard]] std::variant<ChannelChoice, int> channelsFor(const session::Setting& setting,
                                                           const QString& option,
                                                           bool requireForChannelSetting);

// Prints one setting of the given channels as read: with --json {"name": value} or
// {"name": [16 values]}, otherwise the value, or a line per channel.
void printSetting(const session::Setting& setting, const ChannelChoice& choice,
                  const session::RegisterValues& values, bool json);

// The setting named first on the command line and the channels of its --channel, or the
// exit code of a refusal (printed).
struct SettingChoice {
  const session::Setting* setting = nullptr;
  ChannelChoice channels;
};
[[nodiscard]] std::variant<SettingChoice, int> settingAndChannels(const CommandLine& cli,
                                                                  bool requireChannel);

// Opens the session (messages on stderr, frames with --verbose); the exit code on failure.
[[nodiscard]] std::optional<int> openSession(session::ModuleSession& moduleSession,
                                             const session::SessionOptions& options, bool verbose);
// Frames on stderr with a millisecond wall-clock time, for --verbose.
void printFrame(const session::FrameEvent& event);

// Reads `refs` a step at a time (session::readSteps), so that an interrupt ends the read
// after the request on the line. The values read so far, and the first error.
[[nodiscard]] session::ReadResult readInSteps(session::ModuleSession& moduleSession,
                                              const QList<session::SettingRef>& refs);

// Prints the error of a failed step and gives its exit code.
int failed(const session::Error& error);

// Runs `start(done)` and the event loop until `done` has been called once. An interrupt
// does not end the wait: the request on the line always finishes (at its timeout at the
// latest), and the command looks at interrupted() afterwards.
template <typename Result, typename Start>
Result await(Start start) {
  std::optional<Result> result;
  QEventLoop loop;
  start([&result, &loop](Result r) {
    result = std::move(r);
    loop.quit();
  });
  while (!result) loop.exec();
  return std::move(*result);
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) become an event instead of ending the
// process, so that a command finishes the request on the line, reports, puts the terminal
// back and closes its files. A second interrupt ends the process at once (the terminal put
// back first), unless an InterruptsWait lives. The descriptors used for it are not handed
// to programs the command starts.
void catchInterrupts();
[[nodiscard]] bool interrupted();
// Runs `handler` on the event loop when an interrupt arrives, while `context` lives.
void onInterrupt(const QObject* context, std::function<void()> handler);
// Says so and gives kInterrupted.
[[nodiscard]] int interruptedExit();

// While it lives, a second interrupt does not end the process at once: the command is
// putting back what it changed in the module, which is bounded in time and must not be
// cut short.
class InterruptsWait {
 public:
  InterruptsWait();
  ~InterruptsWait();
  InterruptsWait(const InterruptsWait&) = delete;
  InterruptsWait& operator=(const InterruptsWait&) = delete;
};

// While it lives, a live display owns the terminal: the cursor is hidden and keys typed
// are neither echoed nor kept for the shell. Everything is put back when it goes, and by
// a second interrupt.
class LiveTerminal {
 public:
  LiveTerminal();
  ~LiveTerminal();
  LiveTerminal(const LiveTerminal&) = delete;
  LiveTerminal& operator=(const LiveTerminal&) = delete;
};

}  // namespace qv52l::cli
