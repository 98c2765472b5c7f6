#include "session/module_config.h"
