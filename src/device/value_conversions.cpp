// Filled in with the device layer.
#include "device/commands.h"
