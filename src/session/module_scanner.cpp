#include "session/module_scanner.h"
