// Which local user owns the other end of a loopback TCP connection, as the kernel lists it:
// /proc/net/tcp (and tcp6) name every socket of the machine with its address, port and owner.
// The client's socket is the one whose local end is the connection's remote end and whose
// remote end is the server's; its owner cannot be claimed by the client, so the hub can tell
// the station's driver user from any other local user without a secret.
#pragma once

#include <sys/types.h>

#include <string>

// The owner of the client socket at `clientAddress`:`clientPort` connected to
// `serverAddress`:`serverPort` (numeric IPv4 or IPv6 addresses). False when the kernel lists no
// such socket (it closed meanwhile) or a table cannot be read. `tables` are read in turn (tests
// pass their own files).
bool FindPeerUser(const std::string& clientAddress, unsigned clientPort,
                  const std::string& serverAddress, unsigned serverPort, uid_t* uid,
                  const std::string& tables = "/proc/net/tcp,/proc/net/tcp6");
