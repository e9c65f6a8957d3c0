// The wire format between a hub and its TCP clients.
//
// A frame is a 4-byte big-endian body length N, 1 <= N <= kMaxBody, then N body bytes. The body
// is one type byte followed by that type's fields, in the order of the layout table in
// HubFrame.cpp, with no byte left over:
//   number   4 bytes, big-endian (a driver mode or a reply's result as two's complement)
//   flag     1 byte, 0 or 1
//   text     a number N, then N bytes of UTF-8: any text travels unchanged (commas, colons,
//            backquotes, line feeds, NUL, any character)
//   tallies  a number N, then N times (number slot, text)
//   stamp    8 bytes, big-endian, two's complement (a steady-clock time in milliseconds)
// An unknown type, a short or overlong body, a flag other than 0 or 1, or text that is not
// valid UTF-8 makes the frame malformed. A length above kMaxBody is refused before its body is
// read, so a peer can never make the other side hold more than one frame of kMaxBody bytes.
//
// The conversation: the client's first frame is kHello (protocol version and workstation), which
// the hub accepts with kReply id 0, value 1. Every later client frame is a request carrying an id
// that the hub echoes in its kReply (value: the number result, 1 for success where the request
// only succeeds or fails; text: the text result; tallies: the names of kDatabaseGetNames); the
// hub handles a connection's requests in order and answers every one, in order. A client need not
// wait for a reply before sending its next request: the TCP link waits only where it reads the
// result, and otherwise only counts refusals from the replies it is sent. Hub messages
// (kSlotWritten .. kRouteMade) may arrive at any time between replies, and everything a request
// caused arrives before its reply.
// kDatabaseGetNames asks for the names of a device from `index` on; the reply holds as many as
// fit in one frame, and its value is the index to ask from next, or 0 when none are left.
// Liveness: the hub sends each driver kPing (its steady clock as `stamp`, the number of other
// drivers of the device as `value`) every few hundred milliseconds; the driver answers from its
// main loop with kPong carrying the same stamp. kPong is the one client frame that gets no reply
// and carries no id.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/HubMessage.h"
#include "hub/TallySection.h"

struct HubFrame {
  enum Type : uint8_t {
    // Client to hub.
    kHello = 1,
    kRegisterDevice,
    kSetDriverMode,
    kSubscribe,
    kUnsubscribe,
    kWrite,
    kPoll,
    kTallyBatch,
    kRead,
    kDatabaseGetName,
    kDatabaseSetName,
    kRouterSwitch,
    kRouterPoll,
    kPong = 14,
    kDatabaseGetNames = 15,
    // Hub to client.
    kReply = 64,
    kSlotWritten,
    kPollRequest,
    kModeChanged,
    kSlotChanged,
    kRouteMade,
    kPing = 70,
  };

  // 2: replies carry tallies (a bulk name read's page), pings and pongs.
  static constexpr uint32_t kProtocolVersion = 2;
  // Largest body, in bytes. A slot text that does not fit in one frame cannot be sent.
  static constexpr size_t kMaxBody = 64 * 1024;
  static constexpr size_t kHeaderSize = 4;

  Type type = kHello;
  uint32_t id = 0;  // requests and replies
  uint32_t version = 0;
  uint32_t workstation = 0;
  uint32_t device = 0;
  uint32_t slot = 0;
  uint32_t first = 0, last = 0;
  int32_t value = 0;  // a driver mode, or a reply's number result
  bool poll = false;
  uint32_t database = 0, index = 0;
  wxString text;  // slot text, name, or a reply's text result
  std::vector<HubMessage::Tally> tallies;
  // The tallies in wire form: a kTallyBatch is decoded into this rather than into `tallies`, and
  // a frame whose section holds any is encoded from it (in one frame, never split).
  TallySection section;
  wxString router;
  uint32_t source = 0, destination = 0;
  int64_t stamp = 0;  // kPing, kPong

  // Hub messages (every kind but kDisconnected, which no hub sends) and their frames.
  static HubFrame FromMessage(const HubMessage& message);
  // The frames of `message`, as FromMessage(message).EncodeSplit gives them, without copying
  // its tallies on the way.
  static bool EncodeMessage(const HubMessage& message, std::string* out, wxString* error = nullptr);
  bool IsMessage() const { return type > kReply; }
  HubMessage ToMessage() const&;
  HubMessage ToMessage() &&;  // takes the tallies rather than copying them

  // Appends the frame, length prefix included, to `out`. False (and `out` unchanged) when the
  // body would exceed kMaxBody or a text holds a value that is no character (a lone
  // surrogate); `error` says which.
  bool Encode(std::string* out, wxString* error = nullptr) const;
  // The same, except that tallies too many for one frame go as several frames in order, each
  // with every other field of this one, in one pass over them. False (and `out` unchanged) when
  // a single tally cannot travel; `failed`, when given, is then set to its index in `tallies`.
  bool EncodeSplit(std::string* out, wxString* error = nullptr, size_t* failed = nullptr) const;
  // Decodes one body (without its length prefix). False with `error` set when malformed.
  static bool Decode(const char* body, size_t size, HubFrame* frame, wxString* error = nullptr);
  // The body length in a 4-byte prefix.
  static uint32_t BodyLength(const unsigned char* header);

 private:
  // Every field of `message` but its tallies.
  static HubFrame FieldsOf(const HubMessage& message);
  // Encode, with the tallies or with none.
  bool EncodeWith(bool withTallies, std::string* out, wxString* error) const;
  // EncodeSplit, of these tallies in place of the frame's own.
  bool EncodeSplitOf(const std::vector<HubMessage::Tally>& tallies, std::string* out,
                     wxString* error, size_t* failed) const;
  // Encode, with these tallies in wire form in place of the frame's own.
  bool EncodeSectionOf(const TallySection& section, std::string* out, wxString* error) const;
};
