/*
 * Finds the owner of a loopback client socket by reading the kernel's TCP tables line by line.
 * Both endpoints are turned from numeric text into raw bytes and a port, each line's local and
 * remote columns are turned into the same form, and the first line whose local end is the client
 * and whose remote end is the server gives its owner column as the user id.
 */
#include "hub/PeerUser.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// An address as the kernel's tables write it: the bytes in 32-bit words, each printed as a
// native number in hexadecimal, then ':' and the port in hexadecimal.
struct Endpoint {
  std::vector<unsigned char> bytes;  // 4 or 16
  unsigned port = 0;
};

bool FromNumeric(const std::string& address, unsigned port, Endpoint* out) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    out->bytes.assign(bytes, bytes + 4);
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    out->bytes.assign(bytes, bytes + 16);
  } else {
    return false;
  }
  out->port = port;
  return true;
}

// A hexadecimal number that is the whole of `text`.
bool Hex(const std::string& text, unsigned long* value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 16);
  return *end == '\0';
}

bool FromTable(const std::string& text, Endpoint* out) {
  const size_t colon = text.find(':');
  // Eight hex digits before the colon make an IPv4 address and thirty-two an IPv6 one; anything
  // else is not an address column.
  if (colon == std::string::npos || (colon != 8 && colon != 32)) return false;
  out->bytes.clear();
  for (size_t at = 0; at < colon; at += 8) {
    unsigned long value = 0;
    if (!Hex(text.substr(at, 8), &value)) return false;
    const uint32_t word = static_cast<uint32_t>(value);
    unsigned char bytes[4];
    // Copying the parsed word in native byte order gives back the bytes as the kernel stored them:
    // on a little-endian machine 0100007F becomes 7F 00 00 01, the bytes FromNumeric gives for
    // 127.0.0.1.
    std::memcpy(bytes, &word, 4);
    out->bytes.insert(out->bytes.end(), bytes, bytes + 4);
  }
  unsigned long port = 0;
  if (!Hex(text.substr(colon + 1), &port)) return false;
  out->port = static_cast<unsigned>(port);
  return true;
}

bool Same(const Endpoint& a, const Endpoint& b) { return a.port == b.port && a.bytes == b.bytes; }

}  // namespace

bool FindPeerUser(const std::string& clientAddress, unsigned clientPort,
                  const std::string& serverAddress, unsigned serverPort, uid_t* uid,
                  const std::string& tables) {
  Endpoint client, server;
  if (!FromNumeric(clientAddress, clientPort, &client) ||
      !FromNumeric(serverAddress, serverPort, &server)) {
    return false;
  }
  std::stringstream names(tables);
  std::string name;
  while (std::getline(names, name, ',')) {
    std::ifstream table(name);
    std::string line;
    // A table that cannot be opened yields no lines and is passed over.
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned long owner = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
            owner)) {
        // The owner is the eighth column; a line with fewer fields is skipped.
        continue;
      }
      Endpoint localEnd, remoteEnd;
      if (!FromTable(local, &localEnd) || !FromTable(remote, &remoteEnd)) continue;
      if (Same(localEnd, client) && Same(remoteEnd, server)) {
        *uid = static_cast<uid_t>(owner);
        return true;
      }
    }
  }
  return false;
}
