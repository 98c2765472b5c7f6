#include "session/session_counters.h"
