/*
 * Builds and reads the subjects, key-value keys and message bodies of the NATS link. Subjects and
 * keys join decimal numbers with dots; ParseSubject reads them back with Split and the strict
 * parsers, so only the exact spelling Number produces is accepted. Text bodies (heartbeat, lease,
 * replay request) are fields split on single spaces, while binary bodies (fence, replay answer)
 * carry 8-byte big-endian integers through PutU64 and GetU64. The text decoders and DecodeReplay
 * build a local value and copy it out only after every check has passed, so a failed decode leaves
 * their outputs as they were.
 */
#include "nats/NatsWire.h"

#include <cstring>

namespace nats_wire {

namespace {

// Strict decimal: digits only, no sign, no leading zero (but "0"), at most `max`.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value) {
  // The 20-character bound keeps the loop short, since UINT64_MAX has 20 digits. A leading zero is
  // refused so each number has one spelling: "007" fails and "0" passes.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // This is an exact overflow test for result * 10 + digit > max that cannot itself overflow.
    // With max 999999, result 99999 and digit 9 give (999990) / 10 = 99999, which passes and
    // yields 999999; result 100000 fails for any digit.
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

bool ParseSigned(const std::string& text, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  // The magnitude is capped at INT64_MAX, so INT64_MIN is refused while "-0" reads as 0. A lone
  // "-" leaves an empty rest and fails.
  if (!ParseDecimal(negative ? text.substr(1) : text, INT64_MAX, &magnitude)) return false;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseNumber(const std::string& text, unsigned* value) {
  uint64_t result = 0;
  // Values above kMaxNumber are refused, so a device or workstation read here never exceeds
  // 999999.
  if (!ParseDecimal(text, kMaxNumber, &result)) return false;
  *value = static_cast<unsigned>(result);
  return true;
}

// Empty pieces are kept: "a..b" gives "a", "", "b", and empty text gives one empty piece. A
// doubled or trailing separator therefore becomes an empty field, which every number parser
// refuses.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Number(uint64_t value) { return std::to_string(value); }

// Most significant byte first: 258 becomes 00 00 00 00 00 00 01 02.
void PutU64(std::string* out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// Reads exactly 8 bytes, so callers must check the length first.
uint64_t GetU64(const char* data) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

bool Fail(wxString* error, const wxString& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string WriteSubject(unsigned device, unsigned workstation) {
  return "gxp.d." + Number(device) + ".w." + Number(workstation);
}

std::string PollSubject(unsigned device, unsigned workstation) {
  return "gxp.d." + Number(device) + ".p." + Number(workstation);
}

std::string ReplaySubject(unsigned device, unsigned workstation) {
  return "gxp.d." + Number(device) + ".r." + Number(workstation);
}

std::string BeatSubject(unsigned device, unsigned workstation) {
  return "gxp.d." + Number(device) + ".hb." + Number(workstation);
}

std::string TallySubject(unsigned device, unsigned addressee) {
  return "gxp.s." + Number(device) + "." + Number(addressee);
}

std::string InstancesSubject(unsigned device) { return "gxp.i." + Number(device); }

std::string DriverSubjects(unsigned device) { return "gxp.d." + Number(device) + ".>"; }

std::string AllInstancesSubject() { return "gxp.i.*"; }

std::string AllBeatsSubject() { return "gxp.d.*.hb.*"; }

// Any mismatch returns the default Subject (kUnknown, zeros). Fields are filled into `parsed`, so
// a number read before a later failure never reaches the caller. For example, "gxp.d.12.hb.7"
// gives kBeat with device 12 and workstation 7.
Subject ParseSubject(const char* text) {
  Subject subject;
  if (!text) return subject;
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() < 3 || parts[0] != "gxp") return subject;
  Subject parsed;
  // Each root has a fixed token count: "d" needs five, "s" four and "i" three.
  if (parts[1] == "d" && parts.size() == 5) {
    if (parts[3] == "w") {
      parsed.kind = Kind::kWrite;
    } else if (parts[3] == "p") {
      parsed.kind = Kind::kPoll;
    } else if (parts[3] == "r") {
      parsed.kind = Kind::kReplay;
    } else if (parts[3] == "hb") {
      parsed.kind = Kind::kBeat;
    } else {
      return subject;
    }
    // "gxp.d.01.w.3" is refused for its leading zero, and "gxp.d.1000000.w.3" is refused for
    // exceeding kMaxNumber.
    if (!ParseNumber(parts[2], &parsed.device) || !ParseNumber(parts[4], &parsed.workstation)) {
      return subject;
    }
  } else if (parts[1] == "s" && parts.size() == 4) {
    parsed.kind = Kind::kTally;
    if (!ParseNumber(parts[2], &parsed.device) || !ParseNumber(parts[3], &parsed.workstation)) {
      return subject;
    }
  } else if (parts[1] == "i" && parts.size() == 3) {
    parsed.kind = Kind::kInstances;
    if (!ParseNumber(parts[2], &parsed.device)) return subject;
  } else {
    return subject;
  }
  return parsed;
}

std::string SlotKey(unsigned device, unsigned slot) {
  return "slot." + Number(device) + "." + Number(slot);
}

std::string LeaseKey(unsigned device) { return "lease." + Number(device); }

std::string NameKey(unsigned device, unsigned index) {
  return "name." + Number(device) + "." + Number(index);
}

std::string RouteKeyPrefix(const wxString& router) {
  static const char kHex[] = "0123456789abcdef";
  const wxScopedCharBuffer utf8 = router.utf8_str();
  std::string key;
  // Each UTF-8 byte becomes two lowercase hex digits, high nibble first, so the key holds only 0-9
  // and a-f. For example, "A/" gives "412f" and the prefix "route.412f.".
  for (size_t i = 0; i < utf8.length(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(utf8.data()[i]);
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  // An empty name still makes a valid key.
  if (key.empty()) key = "_";
  // Hex output never contains "_", so the empty name's key cannot collide with a named router's.
  return "route." + key + ".";
}

std::string RouteKey(const wxString& router, unsigned destination) {
  return RouteKeyPrefix(router) + Number(destination);
}

bool EncodeBody(const HubFrame& frame, std::string* body, wxString* error) {
  std::string bytes;
  if (!frame.Encode(&bytes, error)) return false;
  // Encode writes the whole frame including its header; the body is what follows the first
  // kHeaderSize bytes.
  body->assign(bytes, HubFrame::kHeaderSize, std::string::npos);
  return true;
}

bool EncodeBodies(const HubFrame& frame, std::vector<std::string>* bodies, wxString* error,
                  size_t* failed) {
  std::string frames;
  if (!frame.EncodeSplit(&frames, error, failed)) return false;
  // EncodeSplit produces frames back to back. Each header's BodyLength gives the size of its body,
  // and the next frame starts after that header and body. Bodies are appended to whatever `bodies`
  // already holds.
  for (size_t at = 0; at < frames.size();) {
    const uint32_t length =
        HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(frames.data() + at));
    bodies->emplace_back(frames, at + HubFrame::kHeaderSize, length);
    at += HubFrame::kHeaderSize + length;
  }
  return true;
}

// The layout is the 8-byte epoch, then the 8-byte seq, then the body, which is why 16 bytes are
// reserved.
std::string EncodeFenced(const Fence& fence, const std::string& body) {
  std::string out;
  out.reserve(16 + body.size());
  PutU64(&out, fence.epoch);
  PutU64(&out, fence.seq);
  out += body;
  return out;
}

bool DecodeFenced(const char* data, size_t size, Fence* fence, HubFrame* frame, wxString* error) {
  // 17 is the 16 fence bytes plus at least one body byte, so a bare fence of 16 bytes is refused.
  if (size < 17) return Fail(error, "a fenced message shorter than its fence");
  fence->epoch = GetU64(data);
  fence->seq = GetU64(data + 8);
  // Terms and numbers count from 1, so 0 in either marks a malformed fence. `fence` already holds
  // the read values even when this or a later check fails.
  if (fence->epoch == 0 || fence->seq == 0) return Fail(error, "a fence with term or number 0");
  if (!HubFrame::Decode(data + 16, size - 16, frame, error)) return false;
  if (frame->type != HubFrame::kSlotChanged) return Fail(error, "a fenced message is no tally");
  return true;
}

// Seven fields separated by single spaces, for example "42 1000 T 3 5 17 900". stamp and sent may
// be negative and carry a '-', which ParseSigned accepts.
std::string EncodeBeat(const DriverBeat& beat) {
  return Number(beat.nonce) + " " + std::to_string(beat.stamp) + " " +
         std::string(1, static_cast<char>(beat.state)) + " " + Number(beat.owner) + " " +
         Number(beat.epoch) + " " + Number(beat.revision) + " " + std::to_string(beat.sent);
}

bool DecodeBeat(const char* data, size_t size, DriverBeat* beat, wxString* error) {
  const std::vector<std::string> parts = Split(std::string(data, size), ' ');
  if (parts.size() != 7) return Fail(error, "a heartbeat without its seven fields");
  DriverBeat parsed;
  // The workstation is kept from what the caller put in `beat`, since the body does not carry it.
  parsed.workstation = beat->workstation;
  if (!ParseDecimal(parts[0], UINT64_MAX, &parsed.nonce) || !ParseSigned(parts[1], &parsed.stamp) ||
      parts[2].size() != 1 || !ParseNumber(parts[3], &parsed.owner) ||
      !ParseDecimal(parts[4], UINT64_MAX, &parsed.epoch) ||
      !ParseDecimal(parts[5], UINT64_MAX, &parsed.revision) ||
      !ParseSigned(parts[6], &parsed.sent)) {
    return Fail(error, "a heartbeat with a field that is no number");
  }
  // The state field must be exactly one of the three State letters; it is checked after all
  // numeric fields have parsed.
  switch (parts[2][0]) {
    case DriverBeat::kTxRx:
    case DriverBeat::kRxOnly:
    case DriverBeat::kLeaving:
      parsed.state = static_cast<DriverBeat::State>(parts[2][0]);
      break;
    default:
      return Fail(error, "a heartbeat with an unknown state");
  }
  *beat = parsed;
  return true;
}

std::string EncodeLease(const LeaseText& lease) {
  return Number(lease.owner) + " " + Number(lease.epoch);
}

// Exactly two fields: "3 5" gives owner 3 and term 5, while "3 05" or "3  5" is refused.
bool DecodeLease(const char* data, size_t size, LeaseText* lease, wxString* error) {
  const std::vector<std::string> parts = Split(std::string(data, size), ' ');
  LeaseText parsed;
  if (parts.size() != 2 || !ParseNumber(parts[0], &parsed.owner) ||
      !ParseDecimal(parts[1], UINT64_MAX, &parsed.epoch)) {
    return Fail(error, "a lease that is not OWNER TERM");
  }
  *lease = parsed;
  return true;
}

std::string EncodeReplayRequest(const ReplayRequest& request) {
  return Number(request.epoch) + " " + Number(request.addressee) + " " + Number(request.from);
}

bool DecodeReplayRequest(const char* data, size_t size, ReplayRequest* request, wxString* error) {
  const std::vector<std::string> parts = Split(std::string(data, size), ' ');
  ReplayRequest parsed;
  // from must be at least 1, because sequence numbers within a term start at 1.
  if (parts.size() != 3 || !ParseDecimal(parts[0], UINT64_MAX, &parsed.epoch) ||
      !ParseNumber(parts[1], &parsed.addressee) ||
      !ParseDecimal(parts[2], UINT64_MAX, &parsed.from) || parsed.from == 0) {
    return Fail(error, "a replay request that is not TERM ADDRESSEE FROM");
  }
  *request = parsed;
  return true;
}

// The layout is one flag byte ('1' when complete), then for each message an 8-byte length and its
// bytes. Two messages of 3 and 0 bytes take 1 + 11 + 8 = 20 bytes.
std::string EncodeReplay(bool complete, const std::vector<std::string>& messages) {
  std::string out(1, complete ? '1' : '0');
  for (const std::string& message : messages) {
    PutU64(&out, message.size());
    out += message;
  }
  return out;
}

bool DecodeReplay(const char* data, size_t size, bool* complete, std::vector<std::string>* messages,
                  wxString* error) {
  if (size < 1 || (data[0] != '0' && data[0] != '1')) return Fail(error, "a replay without flag");
  std::vector<std::string> parsed;
  size_t at = 1;
  // A flag with nothing after it is a valid empty answer.
  while (at < size) {
    if (size - at < 8) return Fail(error, "a replay cut inside a length");
    const uint64_t length = GetU64(data + at);
    at += 8;
    // Comparing against the remaining size instead of at + length keeps a huge length from
    // wrapping around.
    if (length > size - at) return Fail(error, "a replay cut inside a message");
    parsed.emplace_back(data + at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  *complete = data[0] == '1';
  messages->swap(parsed);
  return true;
}

// limit counts input bytes, not output characters. Bytes below 0x20 and from 0x7f up, including
// every byte of a multi-byte UTF-8 character, become \xNN, and "..." marks a cut.
wxString Printable(const char* data, size_t size, size_t limit) {
  wxString out;
  const size_t shown = size < limit ? size : limit;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x7f) {
      out += wxString::Format("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < size) out += "...";
  return out;
}

}  // namespace nats_wire
