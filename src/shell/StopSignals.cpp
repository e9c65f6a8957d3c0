/*
 * Notes SIGINT and SIGTERM in a flag the handler sets at once, then hands each signal on to the
 * action it replaced; Watch installs the handler once and keeps those replaced actions.
 */
#include "shell/StopSignals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_requested = 0;
bool g_watching = false;
struct sigaction g_previous[2];

// Where a replaced action is kept: 0 for SIGINT, 1 for SIGTERM.
int Index(int signal) { return signal == SIGINT ? 0 : 1; }

void OnSignal(int signal) {
  g_requested = 1;
  const struct sigaction& previous = g_previous[Index(signal)];
  // An ignored signal still counts as a stop request but ends nothing.
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    // Nobody else handles it: end as the signal would have ended us.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  previous.sa_handler(signal);
}

}  // namespace

void StopSignals::Watch() {
  if (g_watching) return;
  g_watching = true;
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &g_previous[Index(signal)]);
  }
}

bool StopSignals::Requested() { return g_requested != 0; }
