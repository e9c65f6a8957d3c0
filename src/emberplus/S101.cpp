/*
 * Builds and reads the S101 byte stream that carries Ember+ over TCP. Outgoing BER is cut into
 * packets of at most kEmberPacketBytes. Each packet gets a nine-byte header, and EncodeS101Frame
 * wraps it in BOF, the escaped bytes, the CRC and EOF. Incoming bytes go the other way in three
 * steps. S101Deframer::Feed turns the stream into checked frame payloads, ParseS101Payload reads
 * each header into an S101Packet, and EmberAssembler::Add joins the packets until the one flagged
 * last. The deframer and assembler keep their partial frame or message between calls, so one
 * instance of each must be fed one byte stream in order.
 */
#include "emberplus/S101.h"

#include <algorithm>
#include <cstdio>

namespace ember {

namespace {

// These are the first four header bytes of every frame sent. ParseS101Payload refuses any frame
// whose slot, message type or version differ from them.
constexpr uint8_t kSlot = 0x00;
constexpr uint8_t kMessageEmber = 0x0E;
constexpr uint8_t kVersion = 0x01;
constexpr uint8_t kDtdGlow = 0x01;
// Glow DTD version 2.31, minor byte first.
constexpr uint8_t kGlowMinor = 0x1F;
constexpr uint8_t kGlowMajor = 0x02;

std::string Hex(uint8_t byte) {
  char text[8];
  // The buffer holds "0x", two hex digits and the terminator. Hex is used only to make refusal
  // reasons readable.
  std::snprintf(text, sizeof(text), "0x%02X", byte);
  return text;
}

void AppendEscaped(uint8_t byte, std::string* out) {
  // Bytes from 0xF8 up would be read as BOF, EOF or CE, so each goes out as CE followed by the
  // byte XOR 0x20. For example 0xFE goes out as 0xFD 0xDE, and the reader restores it with the
  // same XOR.
  if (byte >= kS101FirstSpecial) {
    out->push_back(static_cast<char>(kS101Ce));
    out->push_back(static_cast<char>(byte ^ kS101Xor));
  } else {
    out->push_back(static_cast<char>(byte));
  }
}

}  // namespace

uint16_t S101Crc(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The CRC is computed bitwise, low bit first, with the reflected polynomial 0x8408. The
    // register is returned uncomplemented, so the encoder and the deframer each complement it
    // themselves.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

std::string EncodeS101Frame(const std::string& payload) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  // The CRC covers the unescaped payload and is sent low byte first. Its two bytes are escaped
  // like any other, since either may be 0xF8 or more.
  const uint16_t crc = static_cast<uint16_t>(~S101Crc(bytes, payload.size()));
  std::string out;
  // This reserves room for BOF, EOF and the CRC. Escapes may still grow the string past it.
  out.reserve(payload.size() + 8);
  out.push_back(static_cast<char>(kS101Bof));
  for (size_t i = 0; i < payload.size(); ++i) AppendEscaped(bytes[i], &out);
  AppendEscaped(static_cast<uint8_t>(crc & 0xFF), &out);
  AppendEscaped(static_cast<uint8_t>(crc >> 8), &out);
  out.push_back(static_cast<char>(kS101Eof));
  return out;
}

std::string EncodeEmberMessage(const std::string& ber) {
  std::string out;
  size_t offset = 0;
  // A do-while ensures an empty `ber` still yields one packet, flagged both first and last. For
  // 2500 bytes it makes packets of 1024 (first), 1024 (no flag) and 452 (last).
  do {
    const size_t count = std::min(kEmberPacketBytes, ber.size() - offset);
    uint8_t flags = 0;
    if (offset == 0) flags |= kFlagFirst;
    if (offset + count == ber.size()) flags |= kFlagLast;
    // The header holds slot, message type, command, version, flags and DTD. Then comes the count
    // of application bytes (2) and those two bytes. ParseS101Payload skips that many bytes to
    // reach the BER.
    std::string payload = {static_cast<char>(kSlot),
                           static_cast<char>(kMessageEmber),
                           static_cast<char>(S101Command::kEmber),
                           static_cast<char>(kVersion),
                           static_cast<char>(flags),
                           static_cast<char>(kDtdGlow),
                           static_cast<char>(2),
                           static_cast<char>(kGlowMinor),
                           static_cast<char>(kGlowMajor)};
    payload.append(ber, offset, count);
    out += EncodeS101Frame(payload);
    offset += count;
  } while (offset < ber.size());
  return out;
}

std::string EncodeKeepAlive(S101Command command) {
  // A keep-alive is the four header bytes alone. ParseS101Payload returns on its command before
  // looking for flags or a DTD.
  const std::string payload = {static_cast<char>(kSlot), static_cast<char>(kMessageEmber),
                               static_cast<char>(command), static_cast<char>(kVersion)};
  return EncodeS101Frame(payload);
}

// Records the refusal as a frame with ok false and drops any partial frame. It leaves state_
// alone, so each caller sets where the stream goes next.
void S101Deframer::Refuse(const std::string& reason, std::vector<Frame>* frames) {
  Frame frame;
  frame.error = reason;
  frames->push_back(std::move(frame));
  buffer_.clear();
}

void S101Deframer::Feed(const uint8_t* data, size_t size, std::vector<Frame>* frames) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    // BOF starts a new frame from any state, which is how the stream recovers after a refusal. A
    // frame still open is reported before it is dropped, and junk after this frame may be reported
    // again.
    if (byte == kS101Bof) {
      if (state_ == State::kInside || state_ == State::kEscaped) {
        Refuse("frame interrupted by a new BOF", frames);
      }
      buffer_.clear();
      junkReported_ = false;
      state_ = State::kInside;
      continue;
    }
    switch (state_) {
      case State::kOutside:
        // Only the first stray byte between frames is reported, so a run of junk costs one error
        // frame, not one per byte.
        if (!junkReported_) {
          junkReported_ = true;
          Refuse("byte " + Hex(byte) + " outside a frame", frames);
        }
        break;
      case State::kSkipping:
        // After a refusal, every byte up to the next BOF is thrown away; BOF itself is handled
        // above the switch.
        break;
      case State::kEscaped:
        if (byte >= kS101FirstSpecial) {
          Refuse("escape followed by " + Hex(byte), frames);
          // An EOF here still closes the frame, so the stream waits outside. Any other special
          // byte leaves the rest of the frame to be skipped.
          state_ = byte == kS101Eof ? State::kOutside : State::kSkipping;
          break;
        }
        buffer_.push_back(static_cast<char>(byte ^ kS101Xor));
        state_ = State::kInside;
        break;
      case State::kInside:
        if (byte == kS101Eof) {
          state_ = State::kOutside;
          junkReported_ = false;
          // A checkable frame needs the two CRC bytes plus at least one payload byte.
          if (buffer_.size() < 3) {
            Refuse("frame of " + std::to_string(buffer_.size()) + " bytes is too short", frames);
            break;
          }
          const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data());
          const size_t length = buffer_.size() - 2;
          const uint16_t expected = static_cast<uint16_t>(~S101Crc(bytes, length));
          // The last two bytes are the received CRC, low byte first. They are compared with the
          // complemented CRC over the bytes before them.
          const uint16_t received = static_cast<uint16_t>(bytes[length] | (bytes[length + 1] << 8));
          if (expected != received) {
            Refuse("CRC mismatch", frames);
            break;
          }
          Frame frame;
          frame.ok = true;
          frame.payload.assign(buffer_, 0, length);
          frames->push_back(std::move(frame));
          buffer_.clear();
          break;
        }
        if (byte == kS101Ce) {
          state_ = State::kEscaped;
          break;
        }
        if (byte >= kS101FirstSpecial) {
          Refuse("unescaped byte " + Hex(byte) + " inside a frame", frames);
          state_ = State::kSkipping;
          break;
        }
        // This path never grows the buffer past the limit. The check after the switch covers bytes
        // added by the escaped path.
        if (buffer_.size() >= kMaxS101FrameBytes) {
          Refuse("frame longer than " + std::to_string(kMaxS101FrameBytes) + " bytes", frames);
          state_ = State::kSkipping;
          break;
        }
        buffer_.push_back(static_cast<char>(byte));
        break;
    }
    // An escaped byte counts against the limit too.
    if (state_ == State::kInside && buffer_.size() > kMaxS101FrameBytes) {
      Refuse("frame longer than " + std::to_string(kMaxS101FrameBytes) + " bytes", frames);
      state_ = State::kSkipping;
    }
  }
}

bool ParseS101Payload(const std::string& payload, S101Packet* packet, std::string* error) {
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  const size_t size = payload.size();
  // Four bytes hold slot, message type, command and version, which is all a keep-alive has.
  if (size < 4) {
    *error = "S101 header of " + std::to_string(size) + " bytes is too short";
    return false;
  }
  if (p[0] != kSlot || p[1] != kMessageEmber) {
    *error = "not an Ember frame (slot " + Hex(p[0]) + ", message " + Hex(p[1]) + ")";
    return false;
  }
  if (p[3] != kVersion) {
    *error = "S101 version " + Hex(p[3]) + " is not supported";
    return false;
  }
  *packet = S101Packet();
  // The packet is reset first, so a keep-alive leaves no flags or BER from an earlier packet.
  // Keep-alives end here with only the command set.
  switch (p[2]) {
    case 0x01:
    case 0x02:
      packet->command = static_cast<S101Command>(p[2]);
      return true;
    case 0x00:
      break;
    default:
      *error = "unknown S101 command " + Hex(p[2]);
      return false;
  }
  if (size < 7) {
    *error = "Ember packet header is too short";
    return false;
  }
  packet->flags = p[4];
  if (p[5] != kDtdGlow) {
    *error = "DTD " + Hex(p[5]) + " is not Glow";
    return false;
  }
  // Byte 6 counts the application bytes that follow, and they are skipped. With the count of 2
  // that EncodeEmberMessage writes, the BER starts at offset 9.
  const size_t appBytes = p[6];
  if (size < 7 + appBytes) {
    *error = "Ember packet header is too short";
    return false;
  }
  packet->ber.assign(payload, 7 + appBytes, std::string::npos);
  return true;
}

bool EmberAssembler::Add(const S101Packet& packet, std::string* message, std::string* error) {
  // Keep-alives belong to no message and return false without an error.
  if (packet.command != S101Command::kEmber) return false;
  const bool first = packet.flags & kFlagFirst;
  const bool last = packet.flags & kFlagLast;
  if (first) {
    // A new first packet drops the unfinished message. The error is set but the new packet is
    // still taken, so this call can return true with `error` set.
    if (open_) *error = "message left unfinished by a new first packet";
    open_ = true;
    buffer_.clear();
  } else if (!open_) {
    *error = "packet without the first packet of its message";
    return false;
  }
  // A packet flagged empty adds no bytes, even if it carries some.
  if (!(packet.flags & kFlagEmpty)) {
    // The limit counts the whole message. A message over it is dropped entirely, and the next
    // accepted packet must be a first one.
    if (buffer_.size() + packet.ber.size() > kMaxEmberMessageBytes) {
      *error = "message longer than " + std::to_string(kMaxEmberMessageBytes) + " bytes";
      open_ = false;
      buffer_.clear();
      return false;
    }
    buffer_ += packet.ber;
  }
  if (!last) return false;
  open_ = false;
  // The swap hands over the bytes without a copy. The clear then empties whatever `message` held
  // before, now in buffer_.
  message->swap(buffer_);
  buffer_.clear();
  return true;
}

}  // namespace ember
