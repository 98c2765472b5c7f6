#include "session/module_session.h"
