/*
 * Runs a loopback NATS cluster of kNodes nodes for tests, built from the shell scripts and
 * node.conf under examples/nats. The constructor picks three free ports per node and has the
 * scripts make the authority and the node certificate in a private TestFolder. Start then launches
 * nats-server, passing the node's ports and paths, and a route to every node, through environment
 * variables. Issuing workstation credentials reruns a script, then sends SIGHUP to each running
 * node and waits for its stderr to confirm the reload. NodeOf finds a client by name on each
 * node's /connz monitor page, which it fetches with HttpGet.
 */
#include "support/NatsStation.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/filefn.h>

#include "support/E2E.h"

namespace {

// With VARNOX_SOURCE_DIR defined the path is absolute; otherwise it is relative to the working
// directory.
std::string Example(const std::string& name) {
#ifdef VARNOX_SOURCE_DIR
  return std::string(VARNOX_SOURCE_DIR) + "/examples/nats/" + name;
#else
  return "examples/nats/" + name;
#endif
}

std::string NatsServer() {
  // The first of these folders holding an executable nats-server wins; if none does, the bare name
  // is returned.
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/nats-server";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "nats-server";
}

// The body of http://127.0.0.1:PORT/PATH ("" when it cannot be had).
}  // namespace

std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // HTTP/1.0 makes the server close the connection after its response, so the read loop below
    // ends at end of file.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = read(fd, buffer, sizeof(buffer))) > 0) response.append(buffer, got);
    }
  }
  // Reached on every path, so the descriptor is closed whether or not the connect or write worked.
  close(fd);
  return response;
}

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  // The search resumes one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa". An empty `what` matches at every position, giving text.size() + 1.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

NatsStation::NatsStation() {
  for (int i = 0; i < kNodes; ++i) {
    client_[i] = FreePort();
    cluster_[i] = FreePort();
    monitor_[i] = FreePort();
  }
  // The && chain stops at the first failing step, so a failed certificate script leaves node.conf
  // uncopied and ok_ false.
  ok_ = Script("station-ca.sh", {Dir()}) && Script("issue-node.sh", {Dir(), "node", "127.0.0.1"}) &&
        wxCopyFile(Example("node.conf"), folder_.File("node.conf"));
}

NatsStation::~NatsStation() {
  // Resets the nodes from index 0 upward, rather than in the reverse order the array's own
  // destruction would use, and before folder_ and its certificates are removed.
  for (auto& node : nodes_) node.reset();
}

bool NatsStation::Script(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", Example(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess script(argv);
  // Succeeds only when Wait within 30 seconds reports 0.
  return script.Wait(std::chrono::seconds(30)) == 0;
}

bool NatsStation::Issue(unsigned workstation, const std::vector<unsigned>& devices) {
  // For workstation 7 with devices {3, 5}, the arguments are {Dir(), "7", "--driver", "3",
  // "--driver", "5"}.
  std::vector<std::string> args = {Dir(), std::to_string(workstation)};
  for (unsigned device : devices) {
    args.push_back("--driver");
    args.push_back(std::to_string(device));
  }
  return IssueAndReload(args);
}

bool NatsStation::IssueBoard(unsigned workstation) {
  return IssueAndReload({Dir(), std::to_string(workstation), "--board"});
}

bool NatsStation::IssueAndReload(const std::vector<std::string>& args) {
  if (!Script("issue-workstation.sh", args)) return false;
  for (int i = 0; i < kNodes; ++i) {
    // Nodes that were never started or have exited are skipped, so issuing before StartAll only
    // runs the script.
    if (!nodes_[i] || !nodes_[i]->Running()) continue;
    nodes_[i]->Signal(SIGHUP);
    // Reloaded once the node says so.
    const int expected = ++reloads_[i];
    if (!WaitUntil([&] {
          return CountOf(nodes_[i]->Stderr(), "Reloaded server configuration") >= expected;
        })) {
      // Nodes after the one that failed to confirm are not signalled.
      return false;
    }
  }
  return true;
}

bool NatsStation::Start(int i) {
  std::map<std::string, std::string> environment = {
      {"GXP_NODE", "n" + std::to_string(i + 1)},
      {"GXP_CLIENT_LISTEN", "127.0.0.1:" + std::to_string(client_[i])},
      {"GXP_CLUSTER_LISTEN", "127.0.0.1:" + std::to_string(cluster_[i])},
      {"GXP_MONITOR", "127.0.0.1:" + std::to_string(monitor_[i])},
      {"GXP_NODE_CERT", Dir() + "/node.pem"},
      {"GXP_NODE_KEY", Dir() + "/node.key"},
      {"GXP_CA", Dir() + "/ca.pem"},
      {"GXP_STORE", Dir() + "/store" + std::to_string(i + 1)},
  };
  // Every node, including node i itself, gets a route to each cluster port.
  for (int j = 0; j < kNodes; ++j) {
    environment["GXP_ROUTE_" + std::to_string(j + 1)] =
        "tls://127.0.0.1:" + std::to_string(cluster_[j]);
  }
  nodes_[i] = std::make_unique<ChildProcess>(
      std::vector<std::string>{NatsServer(), "-c", Dir() + "/node.conf"}, environment);
  // The new process's stderr starts empty, so the reload tally starts again at zero.
  reloads_[i] = 0;
  return nodes_[i]->WaitForError("Server is ready");
}

bool NatsStation::StartAll() {
  for (int i = 0; i < kNodes; ++i) {
    // Nodes started before the failing one stay running.
    if (!Start(i)) return false;
  }
  return true;
}

int NatsStation::NodeOf(const std::string& name) {
  for (int i = 0; i < kNodes; ++i) {
    if (nodes_[i] && nodes_[i]->Running() &&
        HttpGet(monitor_[i], "/connz").find("\"" + name + "\"") != std::string::npos) {
      return i;
    }
  }
  return -1;
}

std::string NatsStation::Urls() const {
  std::string urls;
  for (int i = 0; i < kNodes; ++i) {
    urls += (i ? "," : "") + std::string("tls://127.0.0.1:") + std::to_string(client_[i]);
  }
  return urls;
}

std::string NatsStation::Credentials(unsigned workstation) const {
  // Workstation 7 gives Dir() + "/ws7.pem".
  return Dir() + "/ws" + std::to_string(workstation) + ".pem";
}

std::string NatsStation::Authority() const { return Dir() + "/ca.pem"; }

std::map<std::string, std::string> NatsStation::Settings(unsigned workstation) const {
  // Passed through ScopedEnvironment, the empty GXP_HUB unsets that variable.
  return {{"GXP_HUB", ""},
          {"GXP_NATS", Urls()},
          {"GXP_NATS_CREDS", Credentials(workstation)},
          {"GXP_NATS_CA", Authority()}};
}
