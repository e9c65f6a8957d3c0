// GXP over NATS: the subjects, key-value keys and message bodies that the NATS link uses.
//
// Every subject that says who sent it carries the sender's workstation as its last token, so the
// broker's per-user subject permissions prove it (a panel's user may publish only subjects that
// end in its own number):
//   gxp.d.DEV.w.WS    a slot write by WS for DEV's drivers (body: a HubFrame kWrite)
//   gxp.d.DEV.p.WS    a poll or query by WS (body: a HubFrame kPoll)
//   gxp.d.DEV.r.WS    WS asks DEV's TxRx to send again tallies it missed (body: a replay request)
//   gxp.d.DEV.hb.WS   heartbeat of WS as DEV's driver (body: a DriverBeat)
//   gxp.s.DEV.TO      tallies of DEV for everyone (TO = 0) or for workstation TO (body: fenced
//                     HubFrame kSlotChanged)
//   gxp.i.DEV         DEV's instance-state text, published by DEV's TxRx (fenced kSlotChanged of
//                     the internal device)
//   gxp.route         a route made on a simulated router (body: a HubFrame kRouteMade)
// Drivers subscribe gxp.d.DEV.>; subscribers gxp.s.DEV.0 and gxp.s.DEV.<own>.
//
// One key-value bucket (JetStream, replicated), kBucket, with the keys "slot.DEV.SLOT" -> slot
// text as last published to everyone (the internal device's slot N: device N's instance states),
// "lease.DEV" -> the TxRx lease, "name.DEV.INDEX" -> name, "route.HEXNAME.DEST" -> source. A key
// is written on the subject kKeyPrefix + key, which the permissions name like any other.
//
// Every decoder refuses what is not exactly its format and says why.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/HubFrame.h"

namespace nats_wire {

constexpr const char* kBucket = "gxp";
constexpr const char* kKeyPrefix = "$KV.gxp.";
constexpr const char* kRouteSubject = "gxp.route";

// Device numbers and workstation numbers that travel in subjects and keys.
constexpr unsigned kMaxNumber = 999999;

enum class Kind { kWrite, kPoll, kReplay, kBeat, kTally, kInstances, kRoute, kUnknown };

std::string WriteSubject(unsigned device, unsigned workstation);
std::string PollSubject(unsigned device, unsigned workstation);
std::string ReplaySubject(unsigned device, unsigned workstation);
std::string BeatSubject(unsigned device, unsigned workstation);
std::string TallySubject(unsigned device, unsigned addressee);
std::string InstancesSubject(unsigned device);
// Everything a driver of `device` receives.
std::string DriverSubjects(unsigned device);
// Instance states of every device.
std::string AllInstancesSubject();
// Heartbeats of every driver of every device (what a watcher hears of them).
std::string AllBeatsSubject();

// What a received subject names. kUnknown for anything else (then device and workstation are 0).
struct Subject {
  Kind kind = Kind::kUnknown;
  unsigned device = 0;
  unsigned workstation = 0;  // the sender (w, p, r, hb) or the addressee (s)
};
Subject ParseSubject(const char* subject);

std::string SlotKey(unsigned device, unsigned slot);
std::string LeaseKey(unsigned device);
std::string NameKey(unsigned device, unsigned index);
// The router's name travels as hexadecimal UTF-8: names may hold what keys may not.
std::string RouteKey(const wxString& router, unsigned destination);
// The part of a route key before the destination, with its dot.
std::string RouteKeyPrefix(const wxString& router);

// A HubFrame body (no length prefix). False with `error` set when it does not fit a frame.
bool EncodeBody(const HubFrame& frame, std::string* body, wxString* error = nullptr);
// The bodies of `frame` with its tallies cut into as many frames as they need, in order
// (HubFrame::EncodeSplit, the hub's splitter). False with `error` set and `failed` the index of
// the tally when a single tally cannot travel; `bodies` is then unchanged.
bool EncodeBodies(const HubFrame& frame, std::vector<std::string>* bodies, wxString* error,
                  size_t* failed);

// Tallies travel fenced: the TxRx's term (epoch) and the message's number in its stream (seq,
// counted per device and addressee from 1 within a term), then the HubFrame body.
struct Fence {
  uint64_t epoch = 0;
  uint64_t seq = 0;
};
std::string EncodeFenced(const Fence& fence, const std::string& body);
bool DecodeFenced(const char* data, size_t size, Fence* fence, HubFrame* frame, wxString* error);

// A driver's heartbeat, also its announcements (a mode change is sent at once).
struct DriverBeat {
  enum State : char { kTxRx = 'T', kRxOnly = 'R', kLeaving = 'L' };
  unsigned workstation = 0;  // from the subject, never from the body
  uint64_t nonce = 0;        // tells two processes of one workstation apart
  int64_t stamp = 0;         // registration time, milliseconds since the epoch: the order
  State state = kRxOnly;
  unsigned owner = 0;  // the lease as the sender knows it
  uint64_t epoch = 0;
  uint64_t revision = 0;
  // When it was sent, on the sender's own monotonic clock: a driver that hears its own beat
  // knows how old it is, even after the process was stopped with it under way.
  int64_t sent = 0;
};
std::string EncodeBeat(const DriverBeat& beat);
bool DecodeBeat(const char* data, size_t size, DriverBeat* beat, wxString* error);

// The TxRx lease as stored: its owner (0: none) and the term it began (0 in a write that begins
// a term: the term is then that write's revision).
struct LeaseText {
  unsigned owner = 0;
  uint64_t epoch = 0;
};
std::string EncodeLease(const LeaseText& lease);
bool DecodeLease(const char* data, size_t size, LeaseText* lease, wxString* error);

// Which messages of a stream a subscriber missed: term, addressee (0: everyone), first seq.
struct ReplayRequest {
  uint64_t epoch = 0;
  unsigned addressee = 0;
  uint64_t from = 0;
};
std::string EncodeReplayRequest(const ReplayRequest& request);
bool DecodeReplayRequest(const char* data, size_t size, ReplayRequest* request, wxString* error);
// The answer: the fenced messages still kept, in order; `complete` is false when some of the
// asked-for ones are no longer kept.
std::string EncodeReplay(bool complete, const std::vector<std::string>& messages);
bool DecodeReplay(const char* data, size_t size, bool* complete, std::vector<std::string>* messages,
                  wxString* error);

// A text from outside, fit for a log line: control characters escaped, at most `limit` bytes.
wxString Printable(const char* data, size_t size, size_t limit = 80);

}  // namespace nats_wire
