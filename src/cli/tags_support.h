#pragma once

// --tags cabinet.json on the commands that name channels: the plant's tags in place of
// "S2.CH1", read and checked before anything is sent.

#include "cli/cli_support.h"
#include "session/module/cabinet_file.h"

#include <QList>

#include <optional>
#include <variant>

namespace qv52l::cli {

void addTagsOption(CommandLine& cli);
// The cabinet file of --tags: nothing when the option is not given, or the exit code of a
// refusal (printed, naming the file and the fault).
[[nodiscard]] std::variant<std::optional<session::CabinetFile>, int> tagsOf(const CommandLine& cli);
// Says on stderr which stations the file names that the command does not reach, so that
// a tag file of another cabinet is noticed; not a failure.
void sayStationsBesides(const session::CabinetFile& tags, const QList<int>& stations);
// For a command on one module: says on stderr when the file does not name its station.
void sayStationMissing(const session::CabinetFile& tags, int station);

// The names of the log's columns of `stations` (none: the module at `station`) by the
// tags of --tags (session::taggedColumns); empty without tags.
[[nodiscard]] QStringList logNames(const QList<int>& stations,
                                   const std::optional<session::CabinetFile>& tags,
                                   int station = 0);
// A log's header named with the tags of --tags (session::taggedLogHeader), or as it is.
[[nodiscard]] QString logHeader(const QString& header,
                                const std::optional<session::CabinetFile>& tags, int station = 0);

}  // namespace qv52l::cli
