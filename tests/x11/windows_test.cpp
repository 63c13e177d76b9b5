// Placeholder until the window tests are written.
