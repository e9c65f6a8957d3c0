/*
 * Turns hub frames into bytes and back, with one layout table per frame type driving both
 * directions. LayoutOf gives a type's fields in wire order, and NumberOf maps a field to its plain
 * uint32 member so that the encoder and decoder share one switch. EncodeWith walks the layout,
 * appending each field after a four-byte placeholder, then patches in the body length.
 * EncodeSectionOf and EncodeSplitOf encode the fixed fields once with a zero tally count, then
 * replace that count with tallies in wire form or spread the tallies over several frames. Decode
 * walks the same layout with a Reader that checks every length before reading.
 */
#include "hub/HubFrame.h"

#include <cstring>
#include <map>

#include "hub/Utf8Text.h"

namespace {

// One kind of wire field; a layout lists these in the order they travel.
enum class Field {
  kId,
  kVersion,
  kWorkstation,
  kDevice,
  kSlot,
  kFirst,
  kLast,
  kValue,
  kPoll,
  kDatabase,
  kIndex,
  kText,
  kTallies,
  kRouter,
  kSource,
  kDestination,
  kStamp,
};

using Layout = std::vector<Field>;

// Overwrites four bytes already in place, big-endian; for example, 0x01020304 gives 01 02 03 04.
// Used to patch counts and lengths once they are known, where PutNumber appends.
void WriteNumber(uint32_t value, char* at) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<char>(value >> (24 - 8 * k));
}

// The four bytes at `at` must already exist in `out`, as the zeroed header placeholder does.
void PutLength(size_t at, uint32_t value, std::string* out) { WriteNumber(value, &(*out)[at]); }

// The fields of each frame type, in wire order. Tallies, where a frame has them, come last.
const Layout* LayoutOf(uint8_t type) {
  using F = Field;
  // Built once, on first use. Tallies must stay last: Reader::Section consumes every remaining
  // byte, and the tally encoders replace the final four bytes of the fixed fields.
  static const std::map<uint8_t, Layout> layouts = {
      {HubFrame::kHello, {F::kVersion, F::kWorkstation}},
      {HubFrame::kRegisterDevice, {F::kId, F::kDevice}},
      {HubFrame::kSetDriverMode, {F::kId, F::kDevice, F::kValue}},
      {HubFrame::kSubscribe, {F::kId, F::kDevice, F::kFirst, F::kLast}},
      {HubFrame::kUnsubscribe, {F::kId, F::kDevice}},
      {HubFrame::kWrite, {F::kId, F::kDevice, F::kSlot, F::kText}},
      {HubFrame::kPoll, {F::kId, F::kDevice, F::kFirst, F::kLast, F::kPoll}},
      {HubFrame::kTallyBatch, {F::kId, F::kDevice, F::kWorkstation, F::kTallies}},
      {HubFrame::kRead, {F::kId, F::kDevice, F::kSlot}},
      {HubFrame::kDatabaseGetName, {F::kId, F::kDevice, F::kDatabase, F::kIndex}},
      {HubFrame::kDatabaseSetName, {F::kId, F::kDevice, F::kDatabase, F::kIndex, F::kText}},
      {HubFrame::kRouterSwitch, {F::kId, F::kRouter, F::kSource, F::kDestination}},
      {HubFrame::kRouterPoll, {F::kId, F::kRouter, F::kFirst, F::kLast}},
      {HubFrame::kDatabaseGetNames, {F::kId, F::kDevice, F::kDatabase, F::kIndex}},
      {HubFrame::kReply, {F::kId, F::kValue, F::kText, F::kTallies}},
      {HubFrame::kSlotWritten, {F::kDevice, F::kSlot, F::kWorkstation, F::kText}},
      {HubFrame::kPollRequest, {F::kDevice, F::kFirst, F::kLast, F::kWorkstation, F::kPoll}},
      {HubFrame::kModeChanged, {F::kDevice, F::kValue}},
      {HubFrame::kSlotChanged, {F::kDevice, F::kWorkstation, F::kTallies}},
      {HubFrame::kRouteMade, {F::kRouter, F::kSource, F::kDestination}},
      {HubFrame::kPing, {F::kStamp, F::kValue}},
      {HubFrame::kPong, {F::kStamp}},
  };
  const auto found = layouts.find(type);
  // Null for an unknown type, which both Encode and Decode report as an error.
  return found == layouts.end() ? nullptr : &found->second;
}

// The unsigned number behind `field`, or null for a field of another kind.
template <typename Frame>
auto NumberOf(Frame& frame, Field field) -> decltype(&frame.id) {
  // Templated so that one switch yields a const pointer when encoding and a writable one when
  // decoding. Value (signed), poll, stamp, the texts and the tallies fall to the default, and the
  // caller handles each of them.
  switch (field) {
    case Field::kId:
      return &frame.id;
    case Field::kVersion:
      return &frame.version;
    case Field::kWorkstation:
      return &frame.workstation;
    case Field::kDevice:
      return &frame.device;
    case Field::kSlot:
      return &frame.slot;
    case Field::kFirst:
      return &frame.first;
    case Field::kLast:
      return &frame.last;
    case Field::kDatabase:
      return &frame.database;
    case Field::kIndex:
      return &frame.index;
    case Field::kSource:
      return &frame.source;
    case Field::kDestination:
      return &frame.destination;
    default:
      return nullptr;
  }
}

void PutNumber(uint32_t value, std::string* out) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, 4);
}

// On a failed encoding nothing is appended, and the caller reports the error.
bool PutText(const wxString& text, std::string* out) {
  std::string utf8;
  if (!EncodeUtf8(text, &utf8)) return false;
  PutNumber(static_cast<uint32_t>(utf8.size()), out);
  out->append(utf8);
  return true;
}

// A tally's bytes are UTF-8 already: they go as they are.
void PutTally(const HubMessage::Tally& tally, std::string* out) {
  // Takes 8 + utf8.size() bytes, the same size EncodeSplitOf reckons per tally.
  PutNumber(tally.slot, out);
  PutNumber(static_cast<uint32_t>(tally.utf8.size()), out);
  out->append(tally.utf8);
}

// A cursor over one body. Each read checks the bytes left before consuming them and stores the
// failure text for Decode to return.
class Reader {
 public:
  Reader(const char* data, size_t size)
      : data_(reinterpret_cast<const unsigned char*>(data)), size_(size) {}

  size_t Left() const { return size_ - pos_; }

  bool Byte(uint8_t* value) {
    if (Left() < 1) return Fail("the frame ends inside a field");
    *value = data_[pos_++];
    return true;
  }

  bool Number(uint32_t* value) {
    if (Left() < 4) return Fail("the frame ends inside a field");
    *value = HubFrame::BodyLength(data_ + pos_);
    pos_ += 4;
    return true;
  }

  bool Flag(bool* value) {
    uint8_t byte = 0;
    if (!Byte(&byte)) return false;
    // Any byte other than 0 or 1 makes the frame malformed.
    if (byte > 1) return Fail(wxString::Format("flag byte %u", byte));
    *value = byte == 1;
    return true;
  }

  bool Text(wxString* text) {
    uint32_t length = 0;
    if (!Number(&length)) return false;
    // The length is checked against the remaining bytes before decoding, so a false length never
    // reads past the body.
    if (length > Left()) return Fail("a text runs past the end of the frame");
    if (!DecodeUtf8(data_ + pos_, length, text)) return Fail("a text is not valid UTF-8");
    pos_ += length;
    return true;
  }

  // The rest of the frame as tallies in wire form, each checked.
  bool Section(TallySection* section) {
    uint32_t count = 0;
    if (!Number(&count)) return false;
    wxString error;
    // The section is handed every remaining byte together with the count it must match. Moving to
    // the end afterwards makes Decode's leftover check pass.
    if (!section->Assign(data_ + pos_, Left(), count, &error)) return Fail(error);
    pos_ = size_;
    return true;
  }

  // The same, decoded: tallies are a frame's last field.
  bool Tallies(std::vector<HubMessage::Tally>* tallies) {
    TallySection section;
    if (!Section(&section)) return false;
    *tallies = section.ToTallies();
    return true;
  }

  bool Fail(const wxString& error) {
    error_ = error;
    return false;
  }
  const wxString& Error() const { return error_; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
  wxString error_;
};

}  // namespace

HubFrame HubFrame::FromMessage(const HubMessage& message) {
  HubFrame frame = FieldsOf(message);
  // Both forms are copied. Encode prefers the section when it holds any tallies.
  frame.tallies = message.tallies;
  if (message.section) frame.section = *message.section;
  return frame;
}

bool HubFrame::EncodeMessage(const HubMessage& message, std::string* out, wxString* error) {
  // Encodes the message's own tallies or section against its other fields, so the tallies vector
  // is never copied into a frame.
  if (message.section) return FieldsOf(message).EncodeSectionOf(*message.section, out, error);
  return FieldsOf(message).EncodeSplitOf(message.tallies, out, error, nullptr);
}

HubFrame HubFrame::FieldsOf(const HubMessage& message) {
  HubFrame frame;
  switch (message.kind) {
    case HubMessage::kSlotWritten:
      frame.type = kSlotWritten;
      break;
    case HubMessage::kPoll:
      frame.type = kPollRequest;
      break;
    case HubMessage::kModeChanged:
      frame.type = kModeChanged;
      break;
    case HubMessage::kSlotChanged:
      frame.type = kSlotChanged;
      break;
    case HubMessage::kRouteMade:
      frame.type = kRouteMade;
      break;
    case HubMessage::kPing:
      frame.type = kPing;
      break;
    case HubMessage::kDisconnected:
      frame.type = kReply;
      break;  // never sent
  }
  frame.device = message.device;
  frame.slot = message.slot;
  frame.text = message.text;
  frame.workstation = message.workstation;
  frame.poll = message.poll;
  frame.first = message.first;
  frame.last = message.last;
  frame.value = message.mode;
  frame.router = message.router;
  frame.source = message.source;
  frame.destination = message.destination;
  frame.stamp = message.stamp;
  // A ping reuses the value field for its standbys count, overwriting the mode copied above.
  if (message.kind == HubMessage::kPing) frame.value = static_cast<int32_t>(message.standbys);
  return frame;
}

HubMessage HubFrame::ToMessage() const& {
  // Copies the frame and then takes from the copy, so both overloads share one conversion.
  HubFrame copy = *this;
  return std::move(copy).ToMessage();
}

HubMessage HubFrame::ToMessage() && {
  HubMessage message;
  switch (type) {
    case kPollRequest:
      message.kind = HubMessage::kPoll;
      break;
    case kModeChanged:
      message.kind = HubMessage::kModeChanged;
      break;
    case kSlotChanged:
      message.kind = HubMessage::kSlotChanged;
      break;
    case kRouteMade:
      message.kind = HubMessage::kRouteMade;
      break;
    case kPing:
      message.kind = HubMessage::kPing;
      break;
    // Any type without a message kind of its own, requests and kReply included, yields
    // kSlotWritten.
    default:
      message.kind = HubMessage::kSlotWritten;
      break;
  }
  message.device = device;
  message.slot = slot;
  message.text = text;
  message.workstation = workstation;
  message.poll = poll;
  message.first = first;
  message.last = last;
  message.mode = value;
  message.tallies = std::move(tallies);
  message.router = router;
  message.source = source;
  message.destination = destination;
  message.stamp = stamp;
  if (type == kPing) message.standbys = static_cast<unsigned>(value);
  return message;
}

bool HubFrame::Encode(std::string* out, wxString* error) const {
  // A section with any tallies wins; the tallies vector is then not encoded.
  if (!section.Empty()) return EncodeSectionOf(section, out, error);
  return EncodeWith(true, out, error);
}

bool HubFrame::EncodeSectionOf(const TallySection& tallies, std::string* out,
                               wxString* error) const {
  const Layout* layout = LayoutOf(type);
  // A type whose layout does not end in tallies is encoded plainly, without the section.
  if (!layout || layout->empty() || layout->back() != Field::kTallies) {
    return EncodeWith(true, out, error);
  }
  std::string frame;
  if (!EncodeWith(false, &frame, error)) return false;
  // The count written for no tallies is the last field: the section's own replaces it.
  const size_t body = frame.size() - kHeaderSize + tallies.Bytes().size();
  if (body > kMaxBody) {
    if (error) {
      *error = wxString::Format("a frame of %zu bytes exceeds the limit of %zu", body, kMaxBody);
    }
    return false;
  }
  // The count's four bytes are the frame's last ones.
  WriteNumber(static_cast<uint32_t>(tallies.Count()), &frame[frame.size() - 4]);
  PutLength(0, static_cast<uint32_t>(body), &frame);
  out->reserve(out->size() + frame.size() + tallies.Bytes().size());
  out->append(frame);
  out->append(tallies.Bytes());
  return true;
}

bool HubFrame::EncodeWith(bool withTallies, std::string* out, wxString* error) const {
  const Layout* layout = LayoutOf(type);
  if (!layout) {
    if (error) *error = wxString::Format("unknown frame type %u", static_cast<unsigned>(type));
    return false;
  }
  // A zeroed length placeholder, patched once the body size is known.
  std::string frame(kHeaderSize, '\0');
  frame.push_back(static_cast<char>(type));
  bool encodable = true;
  for (Field field : *layout) {
    if (const uint32_t* number = NumberOf(*this, field)) {
      PutNumber(*number, &frame);
      continue;
    }
    switch (field) {
      case Field::kValue:
        PutNumber(static_cast<uint32_t>(value), &frame);
        break;
      case Field::kPoll:
        frame.push_back(poll ? 1 : 0);
        break;
      case Field::kStamp:
        // High word first. Casting through uint64_t keeps a negative stamp's two's complement
        // bits.
        PutNumber(static_cast<uint32_t>(static_cast<uint64_t>(stamp) >> 32), &frame);
        PutNumber(static_cast<uint32_t>(stamp), &frame);
        break;
      case Field::kText:
        // Once a text fails, later texts are skipped; the failure is reported after the loop.
        encodable = encodable && PutText(text, &frame);
        break;
      case Field::kRouter:
        encodable = encodable && PutText(router, &frame);
        break;
      case Field::kTallies:
        // Without tallies the count is written as 0, and the callers strip or overwrite those last
        // four bytes.
        if (!withTallies) {
          PutNumber(0, &frame);
          break;
        }
        PutNumber(static_cast<uint32_t>(tallies.size()), &frame);
        for (const auto& tally : tallies) {
          PutTally(tally, &frame);
          // Stops growing the buffer once it is past the limit; the size check below then refuses
          // the frame.
          if (frame.size() > kHeaderSize + kMaxBody) break;
        }
        break;
      default:
        break;
    }
  }
  if (!encodable) {
    if (error) *error = "a text holds a value that is not a character";
    return false;
  }
  const size_t body = frame.size() - kHeaderSize;
  if (body > kMaxBody) {
    if (error) {
      *error = wxString::Format("a frame of %zu bytes exceeds the limit of %zu", body, kMaxBody);
    }
    return false;
  }
  PutLength(0, static_cast<uint32_t>(body), &frame);
  out->append(frame);
  return true;
}

bool HubFrame::EncodeSplit(std::string* out, wxString* error, size_t* failed) const {
  if (!section.Empty()) return EncodeSectionOf(section, out, error);
  return EncodeSplitOf(tallies, out, error, failed);
}

bool HubFrame::EncodeSplitOf(const std::vector<HubMessage::Tally>& tallies, std::string* out,
                             wxString* error, size_t* failed) const {
  const Layout* layout = LayoutOf(type);
  // A type without trailing tallies cannot be split and goes as a single frame.
  if (!layout || layout->empty() || layout->back() != Field::kTallies) return Encode(out, error);
  // Every field but the tallies, once: each frame starts with these.
  std::string prefix;
  if (!EncodeWith(false, &prefix, error)) return false;
  // Drops the zero count written by EncodeWith; each frame gets its own count.
  prefix.resize(prefix.size() - 4);  // its tally count, written per frame

  // Where each frame ends (the index past its last tally), found first, so that a poll's
  // thousands of tallies are then written once, in place, into a buffer of the exact size.
  const size_t head = prefix.size() + 4;
  std::vector<size_t> ends;
  size_t size = head, total = 0;
  for (size_t i = 0; i < tallies.size(); ++i) {
    const size_t one = 8 + tallies[i].utf8.size();
    // Closes the current frame when the next tally would overflow it and it already holds one. For
    // example, with 20 fixed body bytes and tallies of 30000 bytes each, the body reaches 30020
    // and then 60020, and a third tally would make 90020 > 65536, so the frame closes with two
    // tallies.
    if (size - kHeaderSize + one > kMaxBody && size > head) {
      ends.push_back(i);
      total += size;
      size = head;
    }
    // A tally too large even for an empty frame. Returning here, before `out` is resized, leaves
    // `out` unchanged.
    if (size - kHeaderSize + one > kMaxBody) {
      if (failed) *failed = i;
      if (error) {
        *error = wxString::Format("a frame of %zu bytes exceeds the limit of %zu",
                                  size - kHeaderSize + one, kMaxBody);
      }
      return false;
    }
    size += one;
  }
  // The last frame is always closed, so an empty tally list still gives one frame with count 0.
  ends.push_back(tallies.size());
  total += size;

  const size_t was = out->size();
  // Every frame's size is known now, so the tallies are copied straight into the grown buffer.
  out->resize(was + total);
  char* at = &(*out)[was];
  size_t next = 0;
  for (size_t end : ends) {
    char* const frame = at;
    std::memcpy(at, prefix.data(), prefix.size());
    // This frame's count: the tallies from `next` up to `end`.
    WriteNumber(static_cast<uint32_t>(end - next), at + prefix.size());
    at += head;
    for (; next < end; ++next) {
      const HubMessage::Tally& tally = tallies[next];
      WriteNumber(tally.slot, at);
      WriteNumber(static_cast<uint32_t>(tally.utf8.size()), at + 4);
      std::memcpy(at + 8, tally.utf8.data(), tally.utf8.size());
      at += 8 + tally.utf8.size();
    }
    // Patches this frame's length header with its body size, measured from the frame's start.
    WriteNumber(static_cast<uint32_t>(at - frame - kHeaderSize), frame);
  }
  return true;
}

bool HubFrame::Decode(const char* body, size_t size, HubFrame* frame, wxString* error) {
  Reader reader(body, size);
  HubFrame decoded;
  uint8_t type = 0;
  bool ok = reader.Byte(&type);
  const Layout* layout = ok ? LayoutOf(type) : nullptr;
  // An unknown type stops decoding before any field is read.
  if (ok && !layout) ok = reader.Fail(wxString::Format("unknown frame type %u", type));
  if (ok) {
    decoded.type = static_cast<Type>(type);
    // Mirrors EncodeWith's walk so that both sides agree on field order.
    for (Field field : *layout) {
      if (uint32_t* number = NumberOf(decoded, field)) {
        ok = reader.Number(number);
      } else if (field == Field::kValue) {
        uint32_t raw = 0;
        ok = reader.Number(&raw);
        decoded.value = static_cast<int32_t>(raw);
      } else if (field == Field::kPoll) {
        ok = reader.Flag(&decoded.poll);
      } else if (field == Field::kStamp) {
        uint32_t high = 0, low = 0;
        ok = reader.Number(&high) && reader.Number(&low);
        // Reassembles the high and low words into the signed stamp.
        decoded.stamp = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
      } else if (field == Field::kText) {
        ok = reader.Text(&decoded.text);
      } else if (field == Field::kRouter) {
        ok = reader.Text(&decoded.router);
      } else if (field == Field::kTallies) {
        // A batch from a driver is mostly passed on: it stays in wire form.
        ok = decoded.type == kTallyBatch ? reader.Section(&decoded.section)
                                         : reader.Tallies(&decoded.tallies);
      }
      if (!ok) break;
    }
  }
  // A body with bytes after its last field is malformed.
  if (ok && reader.Left() > 0) {
    ok = reader.Fail(wxString::Format("%zu bytes left over after the frame", reader.Left()));
  }
  if (!ok) {
    if (error) *error = reader.Error();
    return false;
  }
  *frame = std::move(decoded);
  return true;
}

uint32_t HubFrame::BodyLength(const unsigned char* header) {
  // Big-endian: bytes 00 01 00 00 give 65536.
  return (static_cast<uint32_t>(header[0]) << 24) | (static_cast<uint32_t>(header[1]) << 16) |
         (static_cast<uint32_t>(header[2]) << 8) | static_cast<uint32_t>(header[3]);
}
