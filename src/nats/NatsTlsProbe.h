// Why a NATS server would not take this client. A server that refuses the client's certificate
// says so in a TLS alert that the NATS library never reads: to it the refusal looks like a
// broken connection ("SSL_write error", "Expected 'PONG'"), and nothing names the certificate.
// The probe repeats the start of a connection by hand (TCP, the server's INFO line, the TLS
// handshake with the same files) and reads what the server says first, which is the alert when
// it refuses. It is meant for after a connection failed; it sends the server nothing else.
#pragma once

#include <string>
#include <vector>

struct NatsTlsRefusal {
  std::string server;  // the URL as given, e.g. "tls://10.1.0.11:4222"
  std::string alert;   // OpenSSL's text for the alert, e.g. "sslv3 alert bad certificate"
};

// Tries `servers` ("tls://host:port" or "nats://host:port") in order, each step waiting at most
// `timeoutMs`, with the PEM files the client uses: `authority` (the servers' signer; empty:
// the system's) and `credentials` (certificate and key; empty: none). True, with `refusal`
// set, at the first server that answers the handshake with a TLS alert; false when none does
// (unreachable, not TLS, this side refuses the server) or the first that completes the
// handshake says nothing within a second (it took the certificate; the others share its
// authority). Blocks the calling thread; SIGPIPE from a server that hangs up is taken, not
// delivered.
bool FindNatsTlsRefusal(const std::vector<std::string>& servers, const std::string& authority,
                        const std::string& credentials, int timeoutMs, NatsTlsRefusal* refusal);
