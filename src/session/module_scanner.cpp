#include "session/module_scanner.h"

namespace qv52l::session {

struct ModuleScanner::Impl {};

ModuleScanner::ModuleScanner(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}

ModuleScanner::~ModuleScanner() = default;

void ModuleScanner::start(const ScanOptions&, std::function<void(ScanResult)> done) {
  done({{}, {Failure::PortOther, 0, QStringLiteral("scanning is not there yet")}});
}

void ModuleScanner::cancel() {}

}  // namespace qv52l::session
