#include "session/settings_table.h"
