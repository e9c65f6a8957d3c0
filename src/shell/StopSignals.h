// Whether the process has been asked to stop (SIGINT or SIGTERM), readable at any moment.
//
// The toolkit runs its signal handlers on the main loop, which does not turn while the
// configuration is being read: a stop would wait for the end of a long read. Watch() adds a
// handler that notes the signal at once and passes it on to the handler it replaces, so the
// toolkit still stops the program in order afterwards.
#pragma once

class StopSignals {
 public:
  // Call after the toolkit's handlers are set. Idempotent.
  static void Watch();
  // True once SIGINT or SIGTERM arrived after Watch().
  static bool Requested();
};
