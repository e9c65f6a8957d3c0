// The floor of a switch command's round trip over a NATS cluster: the same messages on the same
// cluster, with the same certificates, between plain library connections that send at once and
// do nothing else. A responder process (the driver's certificate) answers each write with the
// state tally of the command; the panel and the watcher are plain connections in the benchmark.
#pragma once

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Floor.h"
#include "nats/DriverElection.h"
#include "nats/NatsWire.h"

namespace nats_floor {

// A connection with the link's TLS settings and sending at once; null with `error` when none.
inline natsConnection* Connect(const std::string& servers, const std::string& credentials,
                               const std::string& authority, std::string* error) {
  natsOptions* opts = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return nullptr;
  std::vector<std::string> list;
  for (size_t at = 0; at <= servers.size();) {
    const size_t comma = std::min(servers.find(',', at), servers.size());
    list.push_back(servers.substr(at, comma - at));
    at = comma + 1;
  }
  std::vector<const char*> urls;
  for (const std::string& url : list) urls.push_back(url.c_str());
  natsStatus status = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  if (status == NATS_OK) status = natsOptions_SetSendAsap(opts, true);
  if (status == NATS_OK) status = natsOptions_SetSecure(opts, true);
  if (status == NATS_OK) status = natsOptions_LoadCATrustedCertificates(opts, authority.c_str());
  if (status == NATS_OK) {
    status = natsOptions_LoadCertificatesChain(opts, credentials.c_str(), credentials.c_str());
  }
  natsConnection* connection = nullptr;
  if (status == NATS_OK) status = natsConnection_Connect(&connection, opts);
  natsOptions_Destroy(opts);
  if (status != NATS_OK) {
    *error = nats_GetLastError(nullptr);
    return nullptr;
  }
  return connection;
}

// The responder: every write to `device` is answered on the tally subject with its state tally,
// fenced as a driver's in term 1. Prints "nats floor ready" once subscribed; runs until killed.
inline int RunResponder(const std::string& servers, const std::string& credentials,
                        const std::string& authority, unsigned device) {
  std::string error;
  natsConnection* connection = Connect(servers, credentials, authority, &error);
  if (!connection) {
    std::fprintf(stderr, "nats floor: %s\n", error.c_str());
    nats_PrintLastErrorStack(stderr);
    return 1;
  }
  struct State {
    natsConnection* connection;
    unsigned device;
    uint64_t seq = 0;
  } state{connection, device};
  natsSubscription* subscription = nullptr;
  const natsStatus status = natsConnection_Subscribe(
      &subscription, connection, nats_wire::DriverSubjects(device).c_str(),
      [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        State& state = *static_cast<State*>(closure);
        HubFrame frame;
        HubMessage::Tally tally;
        wxString error;
        if (HubFrame::Decode(natsMsg_GetData(msg), natsMsg_GetDataLength(msg), &frame, &error) &&
            frame.type == HubFrame::kWrite && floor_bench::CommandTally(frame.text, &tally)) {
          HubFrame answer;
          answer.type = HubFrame::kSlotChanged;
          answer.device = state.device;
          answer.tallies.push_back(tally);
          std::string body;
          nats_wire::EncodeBody(answer, &body);
          const std::string data = nats_wire::EncodeFenced({1, ++state.seq}, body);
          natsConnection_Publish(state.connection, nats_wire::TallySubject(state.device, 0).c_str(),
                                 data.data(), static_cast<int>(data.size()));
        }
        natsMsg_Destroy(msg);
      },
      &state);
  if (status != NATS_OK || natsConnection_Flush(connection) != NATS_OK) {
    std::fprintf(stderr, "nats floor: %s\n", nats_GetLastError(nullptr));
    return 1;
  }
  std::printf("nats floor ready\n");
  std::fflush(stdout);
  while (true) nats_Sleep(1000);
}

// An idle driver's floor: what a driver of `device` on the cluster cannot do without. It hears
// everything addressed to the device's drivers (its own heartbeats among them) and says every
// DriverElection::kBeatMs that it lives, and does nothing else. Prints "nats idle floor ready"
// once subscribed; runs until killed.
inline int RunIdleDriver(const std::string& servers, const std::string& credentials,
                         const std::string& authority, unsigned device, unsigned workstation) {
  std::string error;
  natsConnection* connection = Connect(servers, credentials, authority, &error);
  if (!connection) {
    std::fprintf(stderr, "nats idle floor: %s\n", error.c_str());
    return 1;
  }
  natsSubscription* subscription = nullptr;
  if (natsConnection_Subscribe(
          &subscription, connection, nats_wire::DriverSubjects(device).c_str(),
          [](natsConnection*, natsSubscription*, natsMsg* msg, void*) { natsMsg_Destroy(msg); },
          nullptr) != NATS_OK ||
      natsConnection_Flush(connection) != NATS_OK) {
    std::fprintf(stderr, "nats idle floor: %s\n", nats_GetLastError(nullptr));
    return 1;
  }
  std::printf("nats idle floor ready\n");
  std::fflush(stdout);
  const std::string subject = nats_wire::BeatSubject(device, workstation);
  nats_wire::DriverBeat beat;
  beat.workstation = workstation;
  beat.nonce = 1;
  beat.state = nats_wire::DriverBeat::kTxRx;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    beat.sent = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    const std::string data = nats_wire::EncodeBeat(beat);
    natsConnection_Publish(connection, subject.c_str(), data.data(), static_cast<int>(data.size()));
    next += std::chrono::milliseconds(DriverElection::kBeatMs);
    std::this_thread::sleep_until(next);
  }
}

// "--nats-floor SERVERS CREDENTIALS AUTHORITY DEVICE": runs the responder;
// "--nats-idle-floor SERVERS CREDENTIALS AUTHORITY DEVICE WORKSTATION": the idle driver's floor;
// false otherwise.
inline bool RunNatsFloorProcess(int argc, char** argv, int* status) {
  if (argc >= 7 && std::strcmp(argv[1], "--nats-idle-floor") == 0) {
    *status = RunIdleDriver(argv[2], argv[3], argv[4], static_cast<unsigned>(std::stoul(argv[5])),
                            static_cast<unsigned>(std::stoul(argv[6])));
    return true;
  }
  if (argc < 6 || std::strcmp(argv[1], "--nats-floor") != 0) return false;
  *status = RunResponder(argv[2], argv[3], argv[4], static_cast<unsigned>(std::stoul(argv[5])));
  return true;
}

// The benchmark's plain end: a connection that writes commands as one workstation, or watches
// the device's tallies, handing each decoded message to `deliver` on the library's thread.
class PlainEnd {
 public:
  using Deliver = std::function<void(const HubMessage&)>;

  bool Open(const std::string& servers, const std::string& credentials,
            const std::string& authority, std::string* error) {
    connection_ = Connect(servers, credentials, authority, error);
    return connection_ != nullptr;
  }
  ~PlainEnd() {
    if (subscription_) natsSubscription_Destroy(subscription_);
    if (connection_) natsConnection_Destroy(connection_);
  }

  bool Watch(unsigned device, Deliver deliver) {
    deliver_ = std::move(deliver);
    return natsConnection_Subscribe(&subscription_, connection_,
                                    nats_wire::TallySubject(device, 0).c_str(), OnTally,
                                    this) == NATS_OK &&
           natsConnection_Flush(connection_) == NATS_OK;
  }

  bool Write(unsigned device, unsigned workstation, unsigned slot, const char* text) {
    HubFrame frame;
    frame.type = HubFrame::kWrite;
    frame.device = device;
    frame.slot = slot;
    frame.text = text;
    std::string body;
    if (!nats_wire::EncodeBody(frame, &body)) return false;
    return natsConnection_Publish(connection_, nats_wire::WriteSubject(device, workstation).c_str(),
                                  body.data(), static_cast<int>(body.size())) == NATS_OK;
  }

 private:
  static void OnTally(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<PlainEnd*>(closure);
    nats_wire::Fence fence;
    HubFrame frame;
    wxString error;
    if (nats_wire::DecodeFenced(natsMsg_GetData(msg), natsMsg_GetDataLength(msg), &fence, &frame,
                                &error)) {
      HubMessage message;
      message.kind = HubMessage::kSlotChanged;
      message.device = frame.device;
      message.tallies = std::move(frame.tallies);
      self->deliver_(message);
    }
    natsMsg_Destroy(msg);
  }

  natsConnection* connection_ = nullptr;
  natsSubscription* subscription_ = nullptr;
  Deliver deliver_;
};

}  // namespace nats_floor
