// S101 framing, BER and Glow decoding, from frames captured from an independent provider and
// from tables of malformed input that must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emberplus/Ber.h"
#include "emberplus/Glow.h"
#include "emberplus/ProviderCaptures.h"
#include "emberplus/S101.h"

using namespace ember;

namespace {

// Turns hex text into raw bytes, two digits per byte. The loop needs both digits, so an odd
// trailing digit is dropped: "fe0" gives the single byte 0xFE.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Turns bytes back into lower-case hex, high nibble first, so 0xF9 becomes "f9". Reading each byte
// as unsigned char keeps bytes above 0x7F from shifting as negative values.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Feeds the wire to one deframer, either in a single call or one byte per call. The two ways must
// give the same frames, so a frame split across reads has to survive between Feed calls.
std::vector<S101Deframer::Frame> Deframe(const std::string& wire, bool byteByByte = false) {
  S101Deframer deframer;
  std::vector<S101Deframer::Frame> frames;
  const auto* data = reinterpret_cast<const uint8_t*>(wire.data());
  if (byteByByte) {
    for (size_t i = 0; i < wire.size(); ++i) deframer.Feed(data + i, 1, &frames);
  } else {
    deframer.Feed(data, wire.size(), &frames);
  }
  return frames;
}

// The Glow message carried by one captured single-packet frame.
std::string Message(const char* capture) {
  const auto frames = Deframe(Bytes(capture));
  EXPECT_EQ(1u, frames.size());
  // Gives an empty message when there is no frame or the frame was refused. The caller's decode
  // then fails with its own message instead of indexing an empty vector.
  if (frames.empty() || !frames[0].ok) return std::string();
  S101Packet packet;
  std::string error;
  EXPECT_TRUE(ParseS101Payload(frames[0].payload, &packet, &error)) << error;
  // A message that fits in one packet carries both the first and last flags.
  EXPECT_EQ(kFlagFirst | kFlagLast, packet.flags);
  return packet.ber;
}

// Elements are returned even when decoding fails. The error text is attached to the failed
// expectation.
std::vector<GlowElement> Decode(const std::string& ber) {
  std::vector<GlowElement> elements;
  std::string error;
  EXPECT_TRUE(DecodeGlow(ber, &elements, &error)) << error;
  return elements;
}

// The same tree with every constructed TLV in indefinite form, as some providers send it.
std::string Indefinite(const BerNode& node) {
  // Primitive TLVs keep their definite length, because indefinite length on a primitive is refused
  // (see "0280" in BerTest).
  if (!node.constructed) return EncodeTlv(node.tag, false, node.content);
  // A length octet of 0x80 opens indefinite-length content.
  std::string out = EncodeTag(node.tag, true) + '\x80';
  for (const BerNode& child : node.children) out += Indefinite(child);
  // Two zero bytes are the end-of-contents that closes the indefinite content opened above.
  return out + std::string(2, '\0');
}

// ---- S101 ---------------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  std::string wire;
  std::vector<std::string> expected;  // payload hex for a good frame, "!reason" for a refused one
};

TEST(S101Test, DeframesCapturedFramesAndRefusesBrokenOnes) {
  const std::string keepAlive = Bytes(captures::kKeepAliveResponse);
  std::string badCrc = keepAlive;
  // Flips the low bit of one byte just before the EOF. That byte is inside the checksummed part,
  // so the frame stays well formed and only the CRC check fails.
  badCrc[badCrc.size() - 2] ^= 0x01;
  // Each broken input is followed by a good keep-alive, to show that the deframer starts cleanly
  // on the next BOF. The three junk bytes "xyz" give one refusal, not three.
  const std::vector<FrameCase> cases = {
      {"escaped CRC byte", keepAlive, {"000e0201"}},
      {"escaped 0xFF in the payload",
       Bytes(captures::kRootDirectory),
       {"000e0001c001021f0260236b21a01f6a1da0030d0100a1163114a00d0c0b7661726e6f782d74657374a303"
        "0101ff"}},
      {"CRC mismatch", badCrc, {"!CRC mismatch"}},
      {"two frames back to back", keepAlive + keepAlive, {"000e0201", "000e0201"}},
      {"junk before a frame", "xyz" + keepAlive, {"!outside a frame", "000e0201"}},
      {"a new BOF cuts a frame short",
       Bytes("fe000e") + keepAlive,
       {"!interrupted by a new BOF", "000e0201"}},
      {"escape followed by EOF",
       Bytes("fe000efdff") + keepAlive,
       {"!escape followed by 0xFF", "000e0201"}},
      {"unescaped special byte",
       Bytes("fe000ef9000000ff") + keepAlive,
       {"!unescaped byte 0xF9", "000e0201"}},
      {"too short for a CRC", Bytes("fe0001ff"), {"!too short"}},
      {"empty frame", Bytes("feff"), {"!too short"}},
  };
  // Every case runs whole and byte by byte against the same expected list, so the results can't
  // depend on where the reads split.
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      std::vector<std::string> got;
      for (const auto& frame : Deframe(c.wire, byteByByte)) {
        // A refused frame is written as "!" plus its error, so one list can hold both payloads and
        // refusals in the order they came.
        got.push_back(frame.ok ? Hex(frame.payload) : "!" + frame.error);
      }
      ASSERT_EQ(c.expected.size(), got.size()) << c.name;
      for (size_t i = 0; i < got.size(); ++i) {
        // A refusal is matched by substring, so only the reason has to appear and the wording
        // around it can change.
        if (c.expected[i][0] == '!') {
          EXPECT_NE(std::string::npos, got[i].find(c.expected[i].substr(1)))
              << c.name << ": " << got[i];
        } else {
          EXPECT_EQ(c.expected[i], got[i]) << c.name;
        }
      }
    }
  }
}

TEST(S101Test, OverlongFrameIsRefusedAndTheStreamGoesOn) {
  // The payload is kMaxS101FrameBytes + 10 bytes of 'a'. 'a' needs no escaping, so the overlong
  // length is exact. The keep-alive after it must still come through as a good frame.
  std::string wire = "\xfe" + std::string(kMaxS101FrameBytes + 10, 'a') + "\xff";
  wire += Bytes(captures::kKeepAliveResponse);
  const auto frames = Deframe(wire);
  ASSERT_EQ(2u, frames.size());
  EXPECT_FALSE(frames[0].ok);
  EXPECT_NE(std::string::npos, frames[0].error.find("longer than"));
  EXPECT_TRUE(frames[1].ok);
}

TEST(S101Test, EncodedFramesEscapeEverySpecialByteAndDecodeBack) {
  std::string payload;
  // The payload is the 16 bytes 0xF0 to 0xFF, the high range where BOF, EOF and the escape byte
  // lie. Every one of them must be escaped on the way out and restored on the way in.
  for (int byte = 0xF0; byte <= 0xFF; ++byte) payload.push_back(static_cast<char>(byte));
  const std::string wire = EncodeS101Frame(payload);
  // Only the frame's own first and last bytes are BOF and EOF.
  EXPECT_EQ(std::string::npos, wire.substr(1, wire.size() - 2).find_first_of("\xfe\xff"));
  const auto frames = Deframe(wire);
  ASSERT_EQ(1u, frames.size());
  ASSERT_TRUE(frames[0].ok) << frames[0].error;
  EXPECT_EQ(payload, frames[0].payload);
  // The encoder must reproduce the captured keep-alive response byte for byte.
  EXPECT_EQ(Bytes(captures::kKeepAliveResponse), EncodeKeepAlive(S101Command::kKeepAliveResponse));
}

TEST(S101Test, LongMessagesTravelInPacketsAndJoinAgain) {
  // Three full packets plus 17 bytes, so the message needs exactly four frames.
  std::string ber(3 * kEmberPacketBytes + 17, 'x');
  const auto frames = Deframe(EncodeEmberMessage(ber));
  ASSERT_EQ(4u, frames.size());
  EmberAssembler assembler;
  std::string message, error;
  std::vector<uint8_t> flags;
  for (size_t i = 0; i < frames.size(); ++i) {
    S101Packet packet;
    ASSERT_TRUE(ParseS101Payload(frames[i].payload, &packet, &error)) << error;
    flags.push_back(packet.flags);
    // Add reports a complete message only on the last packet. The first three calls return false
    // and must leave no error.
    EXPECT_EQ(i + 1 == frames.size(), assembler.Add(packet, &message, &error));
    EXPECT_EQ("", error);
  }
  // Only the first packet carries kFlagFirst and only the last carries kFlagLast. The middle
  // packets carry no flag.
  EXPECT_EQ((std::vector<uint8_t>{kFlagFirst, 0, 0, kFlagLast}), flags);
  EXPECT_EQ(ber, message);

  // A middle packet with no first one is refused; so is a message over the limit.
  S101Packet middle;
  middle.ber = "abc";
  // A fresh assembler has not seen a first packet, so the flagless middle packet is refused.
  EmberAssembler fresh;
  EXPECT_FALSE(fresh.Add(middle, &message, &error));
  EXPECT_NE(std::string::npos, error.find("without the first packet"));
  S101Packet big;
  big.flags = kFlagFirst;
  // Each half is kMaxEmberMessageBytes / 2 + 1 bytes. The first Add returns false only because the
  // message is unfinished. The second brings the total over the limit: with a limit of 1000 that
  // is 501 + 501 = 1002.
  big.ber = std::string(kMaxEmberMessageBytes / 2 + 1, 'y');
  // The error is cleared so that the "longer than" check below can only match text set by these
  // two calls.
  error.clear();
  EXPECT_FALSE(fresh.Add(big, &message, &error));
  big.flags = kFlagLast;
  EXPECT_FALSE(fresh.Add(big, &message, &error));
  EXPECT_NE(std::string::npos, error.find("longer than"));
}

TEST(S101Test, PayloadsThatAreNotEmberFramesAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"000e", "too short"},
      {"010e0001", "not an Ember frame"},
      {"000f0001", "not an Ember frame"},
      {"000e0002", "version"},
      {"000e0701", "unknown S101 command"},
      {"000e0001c0", "header is too short"},
      {"000e0001c00202", "not Glow"},
      {"000e0001c00105aa", "header is too short"},
  };
  // Each payload is broken at a different point of the S101 or Ember header. The refusal must name
  // that point.
  for (const auto& [hex, reason] : cases) {
    S101Packet packet;
    std::string error;
    EXPECT_FALSE(ParseS101Payload(Bytes(hex), &packet, &error)) << hex;
    EXPECT_NE(std::string::npos, error.find(reason)) << hex << ": " << error;
  }
}

// ---- BER ----------------------------------------------------------------------------------

TEST(BerTest, MalformedInputIsRefusedWithAReason) {
  // kMaxBerDepth + 2 nested indefinite sequences with no end-of-contents. The depth limit must
  // trip before the decoder notices the missing end.
  std::string deep;
  for (int i = 0; i <= kMaxBerDepth + 1; ++i) deep += "\x30\x80";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "truncated tag"},
      {Bytes("30"), "truncated length"},
      {Bytes("3005020101"), "runs past the end"},
      {Bytes("0280"), "indefinite length on a primitive"},
      {Bytes("30800201010000ff"), "after the message"},
      {Bytes("3080020101"), "without end-of-contents"},
      {Bytes("3085010000000002"), "length of 5 bytes"},
      {Bytes("1fffffffff7f00"), "tag number too large"},
      {Bytes("30020000"), "unexpected end-of-contents"},
      {deep, "nested deeper"},
  };
  // Every malformed input must be refused, and the error must contain the reason given with it.
  for (const auto& [bytes, reason] : cases) {
    BerNode node;
    std::string error;
    EXPECT_FALSE(
        DecodeBer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &node, &error))
        << Hex(bytes);
    EXPECT_NE(std::string::npos, error.find(reason)) << Hex(bytes) << ": " << error;
  }
}

TEST(BerTest, IntegersAndPathsKeepTheirValues) {
  // The values sit on both sides of the one- and two-byte boundaries in two's complement: 127 fits
  // one byte, while 128 needs a leading zero byte. They also cover the 32-bit limits and the
  // largest int64.
  for (int64_t value : {0ll, 1ll, 127ll, 128ll, 255ll, 256ll, -1ll, -128ll, -129ll, 32ll,
                        2147483647ll, -2147483648ll, 9223372036854775807ll}) {
    BerNode node;
    node.content = EncodeIntegerContent(value);
    int64_t back = 0;
    ASSERT_TRUE(ReadInteger(node, &back));
    EXPECT_EQ(value, back);
  }
  // The sub-identifiers sit on base-128 group boundaries: 127 and 128 take one and two bytes,
  // 16383 and 16384 take two and three. 4294967295 is the largest value that fits 32 bits.
  const std::vector<uint32_t> path = {0, 127, 128, 16383, 16384, 4294967295u};
  BerNode oid;
  oid.content = EncodeRelativeOidContent(path);
  std::vector<uint32_t> back;
  ASSERT_TRUE(ReadRelativeOid(oid, &back));
  EXPECT_EQ(path, back);
  oid.content = Bytes("8f");  // unfinished sub-identifier
  EXPECT_FALSE(ReadRelativeOid(oid, &back));
  oid.content = Bytes("9080808000");  // over 32 bits
  EXPECT_FALSE(ReadRelativeOid(oid, &back));
}

// ---- Glow ---------------------------------------------------------------------------------

TEST(GlowTest, MatrixWithLabelsFromTheProvider) {
  // The router directory holds two matrices, each with a label node. The second matrix, at index
  // 2, is N-to-N, and its labels are based at 200.
  const auto elements = Decode(Message(captures::kRouterDirectory));
  ASSERT_EQ(4u, elements.size());
  const GlowElement& main = elements[0];
  EXPECT_EQ(GlowElement::Kind::kMatrix, main.kind);
  EXPECT_EQ((GlowPath{0, 0, 0}), main.path);
  EXPECT_EQ("main", main.identifier);
  EXPECT_EQ(kOneToN, main.matrixType);
  EXPECT_EQ(0, main.addressingMode);
  EXPECT_EQ(3, main.targetCount);
  EXPECT_EQ(4, main.sourceCount);
  ASSERT_EQ(1u, main.labels.size());
  EXPECT_EQ((GlowPath{0, 0, 100}), main.labels[0].basePath);
  EXPECT_EQ("names", main.labels[0].description);
  EXPECT_EQ(GlowElement::Kind::kNode, elements[1].kind);
  EXPECT_EQ("main-labels", elements[1].identifier);
  EXPECT_EQ(kNToN, elements[2].matrixType);
  EXPECT_EQ((GlowPath{0, 0, 200}), elements[2].labels[0].basePath);

  // The labels are parameters below the label base path, and each one carries its name as a string
  // value.
  const auto labels = Decode(Message(captures::kTargetLabels));
  ASSERT_EQ(3u, labels.size());
  EXPECT_EQ(GlowElement::Kind::kParameter, labels[2].kind);
  EXPECT_EQ((GlowPath{0, 0, 100, 1, 2}), labels[2].path);
  EXPECT_TRUE(labels[2].hasString);
  EXPECT_EQ("OUT 3", labels[2].stringValue);
}

TEST(GlowTest, ConnectionsAndReportsFromTheProvider) {
  using Row = std::tuple<int64_t, std::vector<uint32_t>, int64_t>;
  // Flattens each connection to a (target, sources, disposition) tuple, so one comparison checks
  // the whole list in order.
  const auto rows = [](const GlowElement& matrix) {
    std::vector<Row> out;
    for (const auto& c : matrix.connections) out.emplace_back(c.target, c.sources, c.disposition);
    return out;
  };
  const struct {
    const char* capture;
    GlowPath path;
    std::vector<Row> connections;
  } cases[] = {
      {captures::kMatrixDirectory, {0, 0, 0}, {{0, {1}, -1}, {1, {3}, -1}, {2, {}, -1}}},
      {captures::kMixDirectory, {0, 0, 1}, {{0, {0, 1}, -1}, {1, {}, -1}}},
      {captures::kConnectionReport, {0, 0, 0}, {{2, {3}, kModified}}},
  };
  for (const auto& c : cases) {
    const std::string ber = Message(c.capture);
    BerNode tree;
    std::string error;
    ASSERT_TRUE(DecodeBer(reinterpret_cast<const uint8_t*>(ber.data()), ber.size(), &tree, &error));
    // Definite lengths as captured, and the same message in indefinite form.
    for (const std::string& form : {ber, Indefinite(tree)}) {
      const auto elements = Decode(form);
      ASSERT_EQ(1u, elements.size());
      EXPECT_EQ(GlowElement::Kind::kMatrix, elements[0].kind);
      EXPECT_EQ(c.path, elements[0].path);
      EXPECT_EQ(c.connections, rows(elements[0]));
    }
  }
}

TEST(GlowTest, MalformedElementsRefuseTheMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3000", "not a Glow Root"},
      {"6000", "one choice"},
      {"60036b01a0", "BER"},
      {"60066b04a1020500", "is not [0]"},
      // A node whose number is a string.
      {"600d6b0ba009630aa0050c03616263", "BER"},
      {"600c6b0aa0086306a0040c026162", "element number is not an integer"},
      // A qualified node without a path.
      {"600a6b08a0066a04a1023100", "without a path"},
      // An identifier that is an integer.
      {"60146b12a0106a0ea0030d0100a1073105a0030201", "BER"},
      {"60156b13a0116a0fa0030d0100a1083106a004020201ff", "identifier is not a UTF-8 string"},
      // An unknown application tag.
      {"60066b04a0025e00", "not constructed"},
      {"60066b04a0027e00", "unknown element"},
      // A connection without a target.
      {"601b6b19a0177115a0050d03000000a50c300aa0087006a1040d020001", "without a target"},
  };
  // Each case breaks a Root at a different nesting level. Where the broken bytes are not valid
  // BER, the reason is "BER" rather than the Glow-level check.
  for (const auto& [hex, reason] : cases) {
    std::vector<GlowElement> elements;
    std::string error;
    EXPECT_FALSE(DecodeGlow(Bytes(hex), &elements, &error)) << hex;
    // A refused message yields no elements, even when parts of it decoded before the error.
    EXPECT_TRUE(elements.empty());
    EXPECT_NE(std::string::npos, error.find(reason)) << hex << ": " << error;
  }
}

TEST(GlowTest, RequestsAreWhatTheProviderAccepted) {
  // The bytes below were accepted and answered by the provider.
  EXPECT_EQ("60106b0ea00c620aa003020120a1030201ff",
            Hex(EncodeCommand({}, GlowElement::Kind::kNode, kCommandGetDirectory)));
  EXPECT_EQ("601a6b18a0167114a0050d03000000a20b6409a0076205a00302011e",
            Hex(EncodeCommand({0, 0, 0}, GlowElement::Kind::kMatrix, kCommandSubscribe)));
  EXPECT_EQ("60246b22a020711ea0050d03000000a5153013a011700fa003020102a1030d0103a203020100",
            Hex(EncodeConnection({0, 0, 0}, 2, {3}, kOperationAbsolute)));
  // And they read back as what they ask for.
  const auto elements = Decode(EncodeConnection({0, 0, 0}, 2, {3}, kOperationAbsolute));
  ASSERT_EQ(1u, elements.size());
  ASSERT_EQ(1u, elements[0].connections.size());
  EXPECT_EQ(kOperationAbsolute, elements[0].connections[0].operation);
}

}  // namespace
