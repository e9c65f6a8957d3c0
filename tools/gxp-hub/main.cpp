// gxp-hub: the hub daemon. Serves one hub (slot values, drivers and their modes, polls, the
// name database and the simulated routers of the installation) to TCP clients until SIGINT or
// SIGTERM. Under systemd it says when it listens and pings the watchdog while its network thread
// turns.
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>
#include <wx/arrstr.h>
#include <wx/init.h>
#include <wx/string.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/HeapPages.h"
#include "hub/HubCore.h"
#include "hub/TcpServer.h"
#include "services/ClientSettings.h"
#include "services/Installation.h"
#include "shell/ProgressWatchdog.h"
#include "shell/ServiceNotifier.h"

namespace {

const char kUsage[] =
    "Usage: gxp-hub [--listen HOST:PORT] [--config-path DIR] [--driver-user USER[,USER...]]\n"
    "\n"
    "Serves a hub to panels and driver instances until SIGINT or SIGTERM.\n"
    "  --listen HOST:PORT   loopback address to listen on (default 127.0.0.1:7700; port 0\n"
    "                       picks a free port). Prints \"gxp-hub listening on HOST:PORT\" when\n"
    "                       ready. Across machines, run a NATS cluster and set GXP_NATS.\n"
    "  --config-path DIR    folder of installation.xml (default: GXP_CONFIG_PATH, else\n"
    "                       ~/.config/varnox)\n"
    "  --driver-user USER[,USER...]\n"
    "                       the local users (names or numbers) the station's drivers run as\n"
    "                       (default: the user running gxp-hub). Only their connections may\n"
    "                       drive devices, name sources and send master and crash commands;\n"
    "                       other users' connections are panels.\n"
    "Refused frames and dropped clients are logged on standard error.\n";

int Fail(const wxString& message, int status = 1) {
  std::fprintf(stderr, "gxp-hub: %s\n", static_cast<const char*>(message.utf8_str()));
  return status;
}

void Log(const wxString& line) {
  const wxString stamped = Clock::Now().Format("%Y-%m-%d %H:%M:%S ") + line;
  std::fprintf(stderr, "%s\n", static_cast<const char*>(stamped.utf8_str()));
  std::fflush(stderr);
}

// The uid of a user name or number; false when there is no such user.
bool ParseUser(const wxString& text, uid_t* uid) {
  unsigned long number = 0;
  if (text.IsNumber() && text.ToULong(&number)) {
    *uid = static_cast<uid_t>(number);
    return static_cast<unsigned long>(*uid) == number;
  }
  const passwd* entry = getpwnam(text.utf8_str());
  if (!entry) return false;
  *uid = entry->pw_uid;
  return true;
}

// Waits for SIGINT or SIGTERM. Under a watchdog it wakes every interval and pings while the
// network thread's liveness checks go on: a stuck thread or hub stops the pings, and systemd
// restarts the hub.
void WaitForStop(const sigset_t& stops, const TcpServer& server, ServiceNotifier& notifier) {
  const unsigned interval = notifier.WatchdogIntervalMs();
  if (interval == 0) {
    int signal = 0;
    sigwait(&stops, &signal);
    return;
  }
  // The checks come every HubCore::kPingIntervalMs: a wait between two is no sign of trouble.
  ProgressWatchdog progress(2 * HubCore::kPingIntervalMs);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    if (progress.ShouldPing(server.GetLivenessChecks(), nowMs)) notifier.WatchdogPing();
    const timespec wait{static_cast<time_t>(interval / 1000),
                        static_cast<long>(interval % 1000) * 1000000L};
    if (sigtimedwait(&stops, nullptr, &wait) > 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread inherits the blocked signals; the main thread takes them with sigwait.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  KeepHeapPages();
  wxInitializer initializer;
  if (!initializer.IsOk()) return Fail("cannot initialise");

  wxString listen = "127.0.0.1:7700";
  wxString configPath = ClientSettings::FromEnvironment().configPath;
  wxString driverUser;
  for (int i = 1; i < argc; ++i) {
    const wxString arg = wxString::FromUTF8(argv[i]);
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    wxString name = arg;
    wxString value;
    const bool inlineValue = arg.StartsWith("--") && arg.Find('=') != wxNOT_FOUND;
    if (inlineValue) {
      name = arg.BeforeFirst('=');
      value = arg.AfterFirst('=');
    }
    if (name != "--listen" && name != "--config-path" && name != "--driver-user") {
      return Fail(wxString::Format("unknown argument '%s' (see --help)", arg), 2);
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return Fail(wxString::Format("%s needs a value", name), 2);
      value = wxString::FromUTF8(argv[++i]);
    }
    (name == "--listen" ? listen : name == "--config-path" ? configPath : driverUser) = value;
  }
  std::vector<uid_t> driverUids;
  for (const wxString& user : wxSplit(driverUser, ',', '\0')) {
    uid_t uid = 0;
    if (!ParseUser(user, &uid)) {
      return Fail(wxString::Format("no user '%s' (--driver-user)", user), 2);
    }
    driverUids.push_back(uid);
  }

  Installation installation;
  wxString error;
  wxString note;
  if (!installation.Load(configPath, &error, &note)) return Fail(error);
  if (!note.empty()) Log(note);
  HubCore hub(installation);
  TcpServer server(&hub, Log);
  if (!driverUids.empty()) {
    server.SetDriverUser(driverUids.front());
    for (uid_t uid : driverUids) server.AddDriverUser(uid);
  }
  if (!server.Start(listen, &error)) return Fail(error);
  std::printf("gxp-hub listening on %s\n",
              static_cast<const char*>(server.GetAddress().utf8_str()));
  std::fflush(stdout);
  const std::unique_ptr<ServiceNotifier> notifier = CreateSystemdNotifier();
  notifier->Ready();

  WaitForStop(stops, server, *notifier);
  notifier->Stopping();
  server.Stop();
  std::printf("gxp-hub stopped\n");
  return 0;
}
