// gxp-hub: the hub daemon. Serves one hub (slot values, drivers and their modes, polls, the
// name database and the simulated routers of the installation) to TCP clients until SIGINT or
// SIGTERM.
#include <pthread.h>
#include <wx/init.h>
#include <wx/string.h>

#include <csignal>
#include <cstdio>

#include "services/ClientSettings.h"
#include "services/Clock.h"
#include "services/HeapPages.h"
#include "hub/HubCore.h"
#include "services/Installation.h"
#include "hub/TcpServer.h"

namespace {

const char kUsage[] =
    "Usage: gxp-hub [--listen HOST:PORT] [--config-path DIR]\n"
    "\n"
    "Serves a hub to panels and driver instances until SIGINT or SIGTERM.\n"
    "  --listen HOST:PORT   loopback address to listen on (default 127.0.0.1:7700; port 0\n"
    "                       picks a free port). Prints \"gxp-hub listening on HOST:PORT\" when\n"
    "                       ready. Across machines, run a NATS cluster and set GXP_NATS.\n"
    "  --config-path DIR    folder of installation.xml (default: GXP_CONFIG_PATH, else\n"
    "                       ~/.config/varnox)\n"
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
    if (name != "--listen" && name != "--config-path") {
      return Fail(wxString::Format("unknown argument '%s' (see --help)", arg), 2);
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return Fail(wxString::Format("%s needs a value", name), 2);
      value = wxString::FromUTF8(argv[++i]);
    }
    (name == "--listen" ? listen : configPath) = value;
  }

  Installation installation;
  wxString error;
  wxString note;
  if (!installation.Load(configPath, &error, &note)) return Fail(error);
  if (!note.empty()) Log(note);
  HubCore hub(installation);
  TcpServer server(&hub, Log);
  if (!server.Start(listen, &error)) return Fail(error);
  std::printf("gxp-hub listening on %s\n",
              static_cast<const char*>(server.GetAddress().utf8_str()));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stops, &signal);
  server.Stop();
  std::printf("gxp-hub stopped\n");
  return 0;
}
