// gxp-board: a read-only status board for the station. It joins the hub (or the NATS cluster) as
// a watching panel, keeps a picture of the watched devices (BoardModel) and serves it over HTTP:
// a live page, Prometheus metrics and a health check. It never writes a slot.
#include <httplib.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/string.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "board/BoardJson.h"
#include "board/BoardLabels.h"
#include "board/BoardMetrics.h"
#include "board/BoardModel.h"
#include "board/BoardPage.h"
#include "hub/HostPort.h"
#include "hub/HubCore.h"
#include "hub/PanelInbox.h"
#include "hub/TcpLink.h"
#include "hub/Utf8Text.h"
#include "nats/NatsLink.h"
#include "services/ClientSettings.h"
#include "services/EnvironmentText.h"
#include "services/Installation.h"

namespace {

const char kUsage[] =
    "Usage: gxp-board [--hub HOST:PORT] [--ws N] [--listen HOST:PORT] [--config FOLDER]\n"
    "                 --device N [--device N ...]\n"
    "\n"
    "A read-only status board: watches the devices through the hub as workstation N and\n"
    "serves them over HTTP: the live page at /, /events (server-sent events), /state.json,\n"
    "/metrics (Prometheus text format) and /healthz (200, or 503 with the reason).\n"
    "  --hub HOST:PORT     the hub (default: GXP_HUB, else 127.0.0.1:7700)\n"
    "  --ws N              the board's workstation (default: GXP_WORKSTATION, else 1)\n"
    "  --listen HOST:PORT  where to serve (default 127.0.0.1:7780; the loopback address only,\n"
    "                      unless another is named)\n"
    "  --config FOLDER     the folder of varnox_NNN.xml and installation.xml, for the names\n"
    "                      (default: GXP_CONFIG_PATH; without either, the installed folder's\n"
    "                      files where they are, else the names the hub holds)\n"
    "  --device N          a device to show, 1..999; repeat for several\n"
    "\n"
    "Across machines (GXP_NATS set and no --hub) the board speaks to the NATS cluster as\n"
    "gxp-panel does (GXP_NATS, GXP_NATS_CREDS, GXP_NATS_CA); give it a watch-only certificate.\n"
    "Lost, it retries every second and says so on the page, in /metrics and in /healthz.\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr auto kRetry = std::chrono::seconds(1);
// An idle event stream gets a comment this often, so proxies and the page see it alive.
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr size_t kWorkers = 16;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

void Say(const wxString& line) {
  std::fprintf(stderr, "gxp-board: %s\n", static_cast<const char*>(line.utf8_str()));
  std::fflush(stderr);
}

int Fail(const wxString& message, int status = kFailed) {
  Say(message);
  return status;
}

struct Arguments {
  wxString hub;
  bool hubGiven = false;
  unsigned workstation = 1;
  bool workstationGiven = false;
  wxString listen = "127.0.0.1:7780";
  wxString config;
  bool configGiven = false;  // --config or GXP_CONFIG_PATH: its files must be there
  std::vector<unsigned> devices;
};

// Fills `args`; returns 0, or the exit status after printing a message (-1 after the help).
int Parse(int argc, char** argv, Arguments* args) {
  args->hub = EnvironmentValue("GXP_HUB");
  args->hubGiven = !args->hub.empty();
  if (args->hub.empty()) args->hub = "127.0.0.1:7700";
  args->configGiven = !EnvironmentValue("GXP_CONFIG_PATH").empty();
  args->config = ClientSettings::FromEnvironment().configPath;
  wxString workstation = EnvironmentValue("GXP_WORKSTATION");
  args->workstationGiven = !workstation.empty();
  if (workstation.empty()) workstation = "1";
  for (int i = 1; i < argc; ++i) {
    const wxString arg = wxString::FromUTF8(argv[i]);
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    wxString name = arg, value;
    if (arg.Find('=') != wxNOT_FOUND) {
      name = arg.BeforeFirst('=');
      value = arg.AfterFirst('=');
    } else if (arg.StartsWith("--") && i + 1 < argc) {
      value = wxString::FromUTF8(argv[++i]);
    } else if (arg.StartsWith("--")) {
      return Fail(wxString::Format("option %s needs a value", name), kUsageError);
    } else {
      return Fail(wxString::Format("unexpected argument '%s' (see --help)", arg), kUsageError);
    }
    unsigned long number = 0;
    if (name == "--hub") {
      args->hub = value;
      args->hubGiven = true;
    } else if (name == "--ws") {
      workstation = value;
      args->workstationGiven = true;
    } else if (name == "--listen") {
      args->listen = value;
    } else if (name == "--config") {
      args->config = value;
      args->configGiven = true;
    } else if (name == "--device") {
      if (!ParseWholeNumber(value, &number) || number < 1 || number > 999) {
        return Fail(wxString::Format("device '%s' is not a number 1..999", value), kUsageError);
      }
      args->devices.push_back(static_cast<unsigned>(number));
    } else {
      return Fail(wxString::Format("unknown option %s (see --help)", name), kUsageError);
    }
  }
  unsigned long number = 0;
  if (!ParseWholeNumber(workstation, &number) || number == 0) {
    return Fail(wxString::Format("workstation '%s' is not a number of 1 or more", workstation),
                kUsageError);
  }
  args->workstation = static_cast<unsigned>(number);
  if (args->devices.empty()) return Fail("no --device given (see --help)", kUsageError);
  return 0;
}

// The model and whoever waits for it to change, shared by the link and the HTTP threads.
struct Board {
  explicit Board(std::vector<BoardDeviceLabels> labels) : model(std::move(labels)) {}
  std::mutex mutex;
  std::condition_variable changed;
  BoardModel model;
  // Names the hub holds are read: workstation names (no installation.xml was read) and the
  // sources of the devices in `fromHub`.
  bool workstationsFromHub = false;
  std::set<unsigned> fromHub;
};

// Reads the names the hub holds into the board: the sources of each device named from the hub
// and, when no installation.xml gave them, the workstations (the internal device's names). A
// link that cannot read names in bulk (a NATS cluster) is asked for the sources on the switches
// one by one; it has no workstation names. False when the link failed meanwhile.
bool ReadHubNames(HubLink* link, Board* board) {
  std::vector<HubMessage::Tally> names;
  for (unsigned device : board->fromHub) {
    std::map<int, wxString> sources;
    if (link->DatabaseGetNames(device, 0, &names)) {
      for (const auto& name : names) sources[static_cast<int>(name.slot)] = TextOfUtf8(name.utf8);
    } else {
      std::set<int> numbers;
      {
        std::lock_guard<std::mutex> lock(board->mutex);
        for (const auto& sw : board->model.Devices().at(device).switches) {
          for (int source : {sw.second.current, sw.second.next}) {
            if (source >= 0) numbers.insert(source);
          }
        }
      }
      for (int number : numbers) {
        const wxString name = link->DatabaseGetName(device, 0, static_cast<unsigned>(number));
        if (!name.empty()) sources[number] = name;
      }
    }
    std::lock_guard<std::mutex> lock(board->mutex);
    if (board->model.SetSourceNames(device, sources)) board->changed.notify_all();
  }
  if (board->workstationsFromHub &&
      link->DatabaseGetNames(BoardModel::kInternalDevice, 0, &names)) {
    std::map<unsigned, wxString> workstations;
    for (const auto& name : names) workstations[name.slot] = TextOfUtf8(name.utf8);
    std::lock_guard<std::mutex> lock(board->mutex);
    if (board->model.SetWorkstationNames(workstations)) board->changed.notify_all();
  }
  return link->Sync();
}

// Opens a link to the hub or the cluster as the board's workstation; null with `error` set.
std::unique_ptr<HubLink> OpenLink(const Arguments& args, PanelInbox* inbox, wxString* where,
                                  wxString* error) {
  std::unique_ptr<HubLink> link;
  const wxString nats = EnvironmentValue("GXP_NATS");
  unsigned workstation = args.workstation;
  if (!nats.empty() && !args.hubGiven) {
    NatsLinkOptions options;
    options.servers = nats;
    options.credentials = EnvironmentValue("GXP_NATS_CREDS");
    options.authority = EnvironmentValue("GXP_NATS_CA");
    options.log = [](const wxString& line) { Say(line); };
    // No hub sees a driver's connection drop: the board judges the drivers by their heartbeats.
    options.watchDrivers = true;
    unsigned proven = 0;
    if (!CheckNatsOptions(options, &proven, error)) return nullptr;
    if (proven != 0) workstation = proven;
    options.workstation = workstation;
    link = CreateNatsLink(options, error);
    *where = nats;
  } else {
    link = CreateTcpLink(args.hub, error);
    *where = args.hub;
  }
  if (!link) return nullptr;
  if (!link->Open(inbox, workstation)) {
    *error = wxString::Format("'%s' did not accept the board", *where);
    return nullptr;
  }
  return link;
}

// Subscribes to the watched devices and their instance states, then reads what the hub holds.
// False when the link failed meanwhile.
bool Catchup(HubLink* link, const Arguments& args, Board* board) {
  for (unsigned device : args.devices) {
    link->Subscribe(device, 1, HubCore::kSlotCount);
    link->Subscribe(BoardModel::kInternalDevice, device, device);
  }
  if (!link->Sync()) return false;
  std::vector<std::pair<unsigned, std::vector<unsigned>>> wanted;
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    for (unsigned device : args.devices) {
      wanted.push_back({device, board->model.ShownSlots(device)});
      wanted.push_back({BoardModel::kInternalDevice, {device}});
    }
  }
  for (const auto& entry : wanted) {
    for (unsigned slot : entry.second) {
      const wxString value = link->Read(entry.first, slot);
      std::lock_guard<std::mutex> lock(board->mutex);
      board->model.Apply(entry.first, slot, value, false);
    }
  }
  return ReadHubNames(link, board);
}

void SetConnection(Board* board, bool connected, const wxString& reason) {
  std::lock_guard<std::mutex> lock(board->mutex);
  if (board->model.SetConnection(connected, reason)) board->changed.notify_all();
}

// Keeps the board connected until stopped: connects, catches up, applies tallies; when lost,
// says so and tries again every second.
void Follow(const Arguments& args, Board* board) {
  wxString lastError;
  while (!g_stop) {
    PanelInbox inbox;
    wxString where, error;
    std::unique_ptr<HubLink> link = OpenLink(args, &inbox, &where, &error);
    if (link && !Catchup(link.get(), args, board)) {
      error = wxString::Format("'%s' refused the board's watch", where);
      link->Close();
      link.reset();
    }
    if (!link) {
      if (error != lastError) Say(wxString::Format("not connected: %s; retrying", error));
      lastError = error;
      SetConnection(board, false, error);
      std::this_thread::sleep_for(kRetry);
      continue;
    }
    lastError.clear();
    Say(wxString::Format("watching through %s", where));
    SetConnection(board, true, wxString());
    HubMessage message;
    while (!g_stop) {
      if (!inbox.Take(std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                      &message)) {
        continue;
      }
      if (message.kind == HubMessage::kDisconnected) break;
      if (message.kind != HubMessage::kSlotChanged) continue;
      bool renamed = false;
      {
        std::lock_guard<std::mutex> lock(board->mutex);
        bool changed = false;
        for (const auto& tally : message.tallies) {
          changed = board->model.Apply(message.device, tally.slot, TextOfUtf8(tally.utf8)) || changed;
          // A driver names its sources as it loads, before it registers: a change of the
          // instances is when the hub's names may have changed.
          renamed = renamed || (message.device == BoardModel::kInternalDevice &&
                                board->fromHub.count(tally.slot) != 0);
        }
        if (changed) board->changed.notify_all();
      }
      if (renamed) ReadHubNames(link.get(), board);
    }
    link->Close();
    if (g_stop) break;
    lastError = wxString::Format("lost '%s'", where);
    Say(wxString::Format("lost %s; retrying", where));
    SetConnection(board, false, lastError);
  }
}

void Serve(httplib::Server* server, Board* board) {
  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kBoardPage, "text/html; charset=utf-8");
  });
  server->Get("/state.json", [board](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(board->mutex);
    res.set_header("Cache-Control", "no-store");
    res.set_content(BoardJson(board->model), "application/json");
  });
  server->Get("/events", [board](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto sent = std::make_shared<uint64_t>(0);
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream", [board, sent, first](size_t, httplib::DataSink& sink) {
          std::string chunk;
          {
            std::unique_lock<std::mutex> lock(board->mutex);
            const bool fresh = board->changed.wait_for(lock, kKeepAlive, [&] {
              return g_stop || *first || board->model.Version() != *sent;
            });
            if (g_stop) return false;
            if (fresh) {
              *first = false;
              *sent = board->model.Version();
              chunk = "data: " + BoardJson(board->model) + "\n\n";
            } else {
              chunk = ": still here\n\n";
            }
          }
          return sink.write(chunk.data(), chunk.size());
        });
  });
  server->Get("/metrics", [board](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(board->mutex);
    res.set_content(BoardMetrics(board->model), "text/plain; version=0.0.4; charset=utf-8");
  });
  server->Get("/healthz", [board](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(board->mutex);
    wxString reason;
    const bool healthy = board->model.Healthy(&reason);
    res.status = healthy ? 200 : 503;
    res.set_header("Cache-Control", "no-store");
    res.set_content(healthy ? std::string("ok\n") : std::string(reason.utf8_str()) + "\n",
                    "text/plain; charset=utf-8");
  });
}

int Run(int argc, char** argv) {
  Arguments args;
  const int parsed = Parse(argc, argv, &args);
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;
  HostPort listen;
  wxString error;
  if (!HostPort::Parse(args.listen, &listen, &error)) {
    return Fail(wxString::Format("--listen '%s': %s", args.listen, error), kUsageError);
  }
  if (listen.host.empty()) listen.host = "127.0.0.1";
  // Unusable NATS settings will not mend by retrying: say so now.
  if (!EnvironmentValue("GXP_NATS").empty() && !args.hubGiven) {
    NatsLinkOptions options;
    options.servers = EnvironmentValue("GXP_NATS");
    options.credentials = EnvironmentValue("GXP_NATS_CREDS");
    options.authority = EnvironmentValue("GXP_NATS_CA");
    unsigned proven = 0;
    if (!CheckNatsOptions(options, &proven, &error)) return Fail(error);
  }
  std::vector<BoardDeviceLabels> labels;
  std::set<unsigned> seen, fromHub;
  for (unsigned device : args.devices) {
    if (!seen.insert(device).second) continue;
    BoardDeviceLabels device_labels;
    const wxString file =
        wxFileName(args.config, wxString::Format("varnox_%03u.xml", device)).GetFullPath();
    if (!args.configGiven && !wxFileName::FileExists(file)) {
      Say(wxString::Format("no '%s': device %u is named as the hub names it", file, device));
      device_labels = HubBoardLabels(device);
      fromHub.insert(device);
    } else if (!LoadBoardLabels(file, device, &device_labels, &error)) {
      return Fail(wxString::Format("no names for device %u: %s", device, error));
    }
    labels.push_back(std::move(device_labels));
  }
  args.devices.assign(seen.begin(), seen.end());
  Board board(std::move(labels));
  board.fromHub = std::move(fromHub);
  // The workstations' names: the site's installation.xml where the folder has one.
  Installation installation;
  if (wxFileName::FileExists(wxFileName(args.config, "installation.xml").GetFullPath()) &&
      installation.Load(args.config, &error)) {
    board.model.SetWorkstationNames(installation.workstations);
  } else {
    if (!error.empty()) Say(error + "; the workstations are named as the hub names them");
    board.workstationsFromHub = true;
  }

  httplib::Server server;
  // Each page holds a worker for its event stream; leave room for the scrapes beside them.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  Serve(&server, &board);
  if (!server.bind_to_port(listen.host.c_str(), listen.port)) {
    return Fail(wxString::Format("cannot serve on %s", args.listen));
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread http([&server] { server.listen_after_bind(); });
  Say(wxString::Format("serving http://%s:%u/", wxString::FromUTF8(listen.host.c_str()),
                       unsigned{listen.port}));
  Follow(args, &board);
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    board.changed.notify_all();  // event streams end
  }
  server.stop();
  http.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  KeepOpenSslUntilExit();
  wxInitializer initializer;
  if (!initializer.IsOk()) return Fail("cannot initialise");
  return Run(argc, argv);
}
