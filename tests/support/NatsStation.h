// A station's NATS cluster for end-to-end tests and benchmarks: the authority, the node and the
// workstation certificates and users issued at run time by the scripts in examples/nats, and
// three nats-server nodes running examples/nats/node.conf on free loopback ports (TLS between
// clients and nodes and between nodes). Every node is stopped when the station goes.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestFolder.h"

class NatsStation {
 public:
  static constexpr int kNodes = 3;

  // Makes the authority and the nodes' certificate; Ok() says whether that worked.
  NatsStation();
  ~NatsStation();
  bool Ok() const { return ok_; }

  // Issues `workstation`'s credentials, a driver of `devices`; running nodes reload their users.
  bool Issue(unsigned workstation, const std::vector<unsigned>& devices = {});
  // Issues `workstation` a watch-only certificate (issue-workstation.sh --board).
  bool IssueBoard(unsigned workstation);
  // Starts node `i` (0..2); false when it did not say it is ready.
  bool Start(int i);
  bool StartAll();
  ChildProcess& Node(int i) { return *nodes_[i]; }
  // The node that the client named `name` ("gxp wsN") is connected to, or -1.
  int NodeOf(const std::string& name);

  // tls://127.0.0.1:PORT of every node, comma-separated.
  std::string Urls() const;
  std::string Credentials(unsigned workstation) const;
  std::string Authority() const;
  // The client settings of `workstation` (GXP_HUB empty: the cluster instead of a hub).
  std::map<std::string, std::string> Settings(unsigned workstation) const;

 private:
  std::string Dir() const { return folder_.Path().ToStdString(); }
  bool Script(const std::string& name, const std::vector<std::string>& args);
  // Runs issue-workstation.sh with `args`; running nodes reload their users.
  bool IssueAndReload(const std::vector<std::string>& args);

  TestFolder folder_;
  bool ok_ = false;
  std::array<int, kNodes> client_{}, cluster_{}, monitor_{};
  std::array<std::unique_ptr<ChildProcess>, kNodes> nodes_;
  std::array<int, kNodes> reloads_{};
};

// The whole HTTP/1.0 response (status line, headers, body) to GET `path` on the loopback `port`;
// empty when nothing answered.
std::string HttpGet(int port, const std::string& path);
// How many times `what` occurs in `text`.
int CountOf(const std::string& text, const std::string& what);
