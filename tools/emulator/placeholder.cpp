// Filled in with the emulator.
