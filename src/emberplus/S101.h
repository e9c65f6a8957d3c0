// S101, the framing under Ember+ on TCP: each frame starts with BOF (0xFE) and ends with EOF
// (0xFF); a byte of 0xF8 or more inside is sent as CE (0xFD) followed by the byte XOR 0x20; the
// frame ends with a CRC-16 (CCITT, reflected, complemented, low byte first) over the unescaped
// bytes. A frame carries a keep-alive request or response, or one packet of an Ember message;
// long messages come in several packets marked first / last in their flags.
//
// The deframer keeps no more than one frame of kMaxS101FrameBytes and the assembler no more
// than one message of kMaxEmberMessageBytes; anything malformed is refused with a reason and the
// stream goes on at the next BOF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ember {

constexpr uint8_t kS101Bof = 0xFE;
constexpr uint8_t kS101Eof = 0xFF;
constexpr uint8_t kS101Ce = 0xFD;
constexpr uint8_t kS101Xor = 0x20;
constexpr uint8_t kS101FirstSpecial = 0xF8;  // bytes from here up are escaped

constexpr size_t kMaxS101FrameBytes = 64 * 1024;           // unescaped, CRC included
constexpr size_t kMaxEmberMessageBytes = 4 * 1024 * 1024;  // a whole multi-packet message
constexpr size_t kEmberPacketBytes = 1024;                 // BER bytes per packet we send

// Packet flags of an Ember packet.
constexpr uint8_t kFlagFirst = 0x80;
constexpr uint8_t kFlagLast = 0x40;
constexpr uint8_t kFlagEmpty = 0x20;

enum class S101Command : uint8_t {
  kEmber = 0x00,
  kKeepAliveRequest = 0x01,
  kKeepAliveResponse = 0x02
};

// The CRC register after `data`, started at 0xFFFF (not complemented).
uint16_t S101Crc(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

// One frame around `payload`: BOF, the escaped payload and CRC, EOF.
std::string EncodeS101Frame(const std::string& payload);
// The frames of an Ember message carrying `ber` (one packet per kEmberPacketBytes).
std::string EncodeEmberMessage(const std::string& ber);
std::string EncodeKeepAlive(S101Command command);

// Splits a byte stream into frames.
class S101Deframer {
 public:
  struct Frame {
    bool ok = false;
    std::string payload;  // unescaped, CRC checked and removed (ok only)
    std::string error;    // why the frame was refused (not ok only)
  };
  // Appends every frame that `data` completes, good or refused, in order.
  void Feed(const uint8_t* data, size_t size, std::vector<Frame>* frames);

 private:
  void Refuse(const std::string& reason, std::vector<Frame>* frames);

  enum class State { kOutside, kInside, kEscaped, kSkipping };
  State state_ = State::kOutside;
  std::string buffer_;
  bool junkReported_ = false;
};

struct S101Packet {
  S101Command command = S101Command::kEmber;
  uint8_t flags = 0;  // Ember packets only
  std::string ber;    // Ember packets only: this packet's share of the message
};

// Reads a frame's payload. False with `error` set when it is not an Ember+ frame that we know.
bool ParseS101Payload(const std::string& payload, S101Packet* packet, std::string* error);

// Joins the packets of multi-packet messages.
class EmberAssembler {
 public:
  // True with `message` set when `packet` completes a message. False otherwise; `error` is set
  // when the packet was refused (a middle packet without a first, a message over the limit).
  bool Add(const S101Packet& packet, std::string* message, std::string* error);

 private:
  bool open_ = false;
  std::string buffer_;
};

}  // namespace ember
