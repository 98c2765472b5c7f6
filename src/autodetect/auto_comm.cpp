// Filled in with the auto-detect engine.
