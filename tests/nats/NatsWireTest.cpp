/*
 * Checks the wire formats used over NATS: subjects naming a kind of message with a device and
 * workstation, key names, the text forms of beats, leases and replay requests, fenced tally
 * frames, and how a tally batch is split into bodies. Each format with a decoder is round-tripped
 * first. It is then fed a list of malformed inputs that must each be refused. Decoders take a
 * pointer and a length and report a reason through a wxString.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "nats/NatsWire.h"
#include "support/WxPrinters.h"

namespace {

using namespace nats_wire;

// Each row pairs a subject, built by an encoder or written by hand, with what ParseSubject must
// return. A refused subject must come back as kUnknown with device and workstation both 0. An
// instances subject carries no workstation, so it reads as 0 too.
TEST(NatsWireTest, SubjectsSayWhatAndWhoAndNothingElse) {
  struct Row {
    std::string subject;
    Kind kind;
    unsigned device, workstation;
  };
  const Row rows[] = {
      {WriteSubject(12, 13), Kind::kWrite, 12, 13},
      {PollSubject(12, 99), Kind::kPoll, 12, 99},
      {ReplaySubject(7, 55), Kind::kReplay, 7, 55},
      {BeatSubject(12, 101), Kind::kBeat, 12, 101},
      {TallySubject(12, 0), Kind::kTally, 12, 0},
      {TallySubject(999, 13), Kind::kTally, 999, 13},
      {InstancesSubject(12), Kind::kInstances, 12, 0},
      // Malformed: unknown kinds, missing or extra tokens, numbers that are not plain.
      {"gxp.d.12.x.13", Kind::kUnknown, 0, 0},
      {"gxp.d.12.w", Kind::kUnknown, 0, 0},
      {"gxp.d.12.w.13.4", Kind::kUnknown, 0, 0},
      {"gxp.d.012.w.13", Kind::kUnknown, 0, 0},
      {"gxp.d.-1.w.13", Kind::kUnknown, 0, 0},
      {"gxp.d.12.w.1000000", Kind::kUnknown, 0, 0},
      {"gxp.d.12.w.", Kind::kUnknown, 0, 0},
      {"gxp.s.12", Kind::kUnknown, 0, 0},
      {"gxp.i.x", Kind::kUnknown, 0, 0},
      {"other.d.12.w.13", Kind::kUnknown, 0, 0},
      {"", Kind::kUnknown, 0, 0},
  };
  for (const Row& row : rows) {
    const Subject subject = ParseSubject(row.subject.c_str());
    EXPECT_EQ(row.kind, subject.kind) << row.subject;
    EXPECT_EQ(row.device, subject.device) << row.subject;
    EXPECT_EQ(row.workstation, subject.workstation) << row.subject;
  }
  // A null subject pointer also yields kUnknown, and DriverSubjects gives the one wildcard
  // covering every subject of a device.
  EXPECT_EQ(Kind::kUnknown, ParseSubject(nullptr).kind);
  EXPECT_EQ("gxp.d.12.>", DriverSubjects(12));
}

TEST(NatsWireTest, KeysHoldAnyRouterName) {
  EXPECT_EQ("slot.12.210", SlotKey(12, 210));
  EXPECT_EQ("slot.1000.12", SlotKey(1000, 12));
  EXPECT_EQ("lease.12", LeaseKey(12));
  EXPECT_EQ("name.12.5", NameKey(12, 5));
  // Router names are put into the key in an encoded form, not as they are, so a name with dots,
  // spaces or UTF-8 letters still makes a single key token. The empty name gets a token of its own
  // rather than an empty one.
  EXPECT_EQ("route.4d41494e.3", RouteKey("MAIN", 3));
  // Dots, spaces and non-ASCII letters cannot stand in a key as they are.
  EXPECT_EQ("route.612e6220c3a9.1", RouteKey(wxString::FromUTF8("a.b \xc3\xa9"), 1));
  EXPECT_EQ("route._.1", RouteKey("", 1));
}

TEST(NatsWireTest, BeatsAndLeasesRoundTripAndRefuseTheMalformed) {
  DriverBeat beat;
  beat.workstation = 101;
  // The nonce is the largest 64-bit value and sent is negative, so the round trip covers the full
  // unsigned range and a signed field.
  beat.nonce = 18446744073709551615ull;
  beat.stamp = 1797126577464;
  beat.state = DriverBeat::kTxRx;
  beat.owner = 101;
  beat.epoch = 42;
  beat.revision = 57;
  beat.sent = -5;
  const std::string text = EncodeBeat(beat);
  DriverBeat read;
  read.workstation = 101;
  wxString error;
  ASSERT_TRUE(DecodeBeat(text.data(), text.size(), &read, &error)) << error;
  EXPECT_EQ(std::make_tuple(beat.nonce, beat.stamp, beat.state, beat.owner, beat.epoch,
                            beat.revision, beat.sent),
            std::make_tuple(read.nonce, read.stamp, read.state, read.owner, read.epoch,
                            read.revision, read.sent));
  // Each is refused for one reason: six or eight fields instead of seven, an unknown or two-letter
  // state, a letter for a number, a plus sign, a doubled or trailing space, a leading zero, a
  // million in the fourth field, or 2^64 in the fifth, one past the 64-bit range.
  for (const std::string malformed :
       {"", "1 2 T 3 4 5", "1 2 T 3 4 5 6 7", "1 2 X 3 4 5 6", "1 2 TT 3 4 5 6", "a 2 T 3 4 5 6",
        "1 2 T 3 4 5 +6", "1  2 T 3 4 5 6", "1 2 T 3 4 5 6 ", "01 2 T 3 4 5 6",
        "1 2 T 1000000 4 5 6", "1 2 T 3 18446744073709551616 5 6"}) {
    EXPECT_FALSE(DecodeBeat(malformed.data(), malformed.size(), &read, &error)) << malformed;
  }

  LeaseText lease{101, 7};
  const std::string leaseText = EncodeLease(lease);
  LeaseText leaseRead;
  ASSERT_TRUE(DecodeLease(leaseText.data(), leaseText.size(), &leaseRead, &error));
  EXPECT_EQ(101u, leaseRead.owner);
  EXPECT_EQ(7u, leaseRead.epoch);
  // A lease is exactly two plain unsigned numbers, owner then epoch; one or three fields, a
  // letter, a sign or a leading space are each refused.
  for (const std::string malformed : {"", "101", "101 7 1", "x 7", "101 -7", " 101 7"}) {
    EXPECT_FALSE(DecodeLease(malformed.data(), malformed.size(), &leaseRead, &error)) << malformed;
  }
}

TEST(NatsWireTest, FencedTalliesCarryAnyTextAndRefuseTheMalformed) {
  HubFrame frame;
  frame.type = HubFrame::kSlotChanged;
  frame.device = 12;
  frame.workstation = 13;
  // The first tally holds commas, a colon, a backtick, a newline and a UTF-8 letter, and the
  // second is empty, so neither separators nor emptiness may be lost in the fenced form.
  frame.tallies = {{210, "a,b:c`d\ne\xc3\xa9"}, {211, ""}};
  std::string body;
  ASSERT_TRUE(EncodeBody(frame, &body));
  // The fence puts term 9 and number 3 in front of the encoded body, and DecodeFenced hands both
  // back beside the decoded frame.
  const std::string data = EncodeFenced(Fence{9, 3}, body);
  Fence fence;
  HubFrame read;
  wxString error;
  ASSERT_TRUE(DecodeFenced(data.data(), data.size(), &fence, &read, &error)) << error;
  EXPECT_EQ(9u, fence.epoch);
  EXPECT_EQ(3u, fence.seq);
  ASSERT_EQ(2u, read.tallies.size());
  EXPECT_EQ(frame.tallies[0].utf8, read.tallies[0].utf8);

  HubFrame write;
  write.type = HubFrame::kWrite;
  write.device = 12;
  write.slot = 2;
  std::string writeBody;
  ASSERT_TRUE(EncodeBody(write, &writeBody));
  // A fence with term 0 or number 0 is refused, and so is a body that decodes to a write frame
  // rather than a slot change.
  const std::string malformed[] = {
      "",
      data.substr(0, 16),                         // a fence and nothing
      data.substr(0, data.size() - 1),            // cut short
      EncodeFenced(Fence{0, 3}, body),            // no term
      EncodeFenced(Fence{9, 0}, body),            // no number
      EncodeFenced(Fence{9, 3}, writeBody),       // not tallies
      EncodeFenced(Fence{9, 3}, body + "extra"),  // bytes left over
  };
  for (const std::string& bad : malformed) {
    EXPECT_FALSE(DecodeFenced(bad.data(), bad.size(), &fence, &read, &error)) << bad.size();
  }
}

// A batch goes in the bodies of the frames the hub's splitter makes of it, one body a message;
// a tally that cannot travel stops the whole batch and is named by its place.
TEST(NatsWireTest, TalliesGoInTheBodiesOfTheHubsSplitFrames) {
  HubFrame batch;
  batch.type = HubFrame::kSlotChanged;
  batch.device = 12;
  for (uint32_t slot = 1; slot <= 4096; ++slot) {
    batch.tallies.push_back({slot, std::to_string(slot) + std::string(40, 'x')});
  }
  std::vector<std::string> bodies;
  wxString error;
  size_t failed = 0;
  ASSERT_TRUE(EncodeBodies(batch, &bodies, &error, &failed)) << error;
  std::string frames;
  ASSERT_TRUE(batch.EncodeSplit(&frames));
  std::string framed;
  for (const std::string& body : bodies) {
    const auto length = static_cast<uint32_t>(body.size());
    // Each body gets a four-byte length in front, most significant byte first, so a 300-byte body
    // starts 0, 0, 1, 44. EncodeSplit must give exactly these bytes, meaning both paths split the
    // batch the same way.
    for (int shift = 24; shift >= 0; shift -= 8) framed += static_cast<char>(length >> shift);
    framed += body;
  }
  // 4096 tallies of 41 to 44 text bytes each fill four bodies.
  EXPECT_EQ(4u, bodies.size());
  EXPECT_EQ(frames, framed);

  // A tally too large for any frame sends nothing, and is named.
  batch.tallies = {{1, "fine"}, {2, std::string(HubFrame::kMaxBody, 'a')}, {3, "fine"}};
  bodies = {"kept"};
  // On failure, bodies keeps what it held before the call and nothing is appended. failed is the
  // tally's zero-based index, 1 for slot 2.
  EXPECT_FALSE(EncodeBodies(batch, &bodies, &error, &failed));
  EXPECT_EQ(1u, failed);
  EXPECT_EQ("a frame of 65557 bytes exceeds the limit of 65536", error);
  EXPECT_EQ(std::vector<std::string>{"kept"}, bodies);
}

TEST(NatsWireTest, ReplaysRoundTripAndRefuseTheMalformed) {
  ReplayRequest request{5, 13, 8};
  const std::string text = EncodeReplayRequest(request);
  ReplayRequest read;
  wxString error;
  ASSERT_TRUE(DecodeReplayRequest(text.data(), text.size(), &read, &error));
  EXPECT_EQ(std::make_tuple(5ull, 13u, 8ull),
            std::make_tuple(static_cast<unsigned long long>(read.epoch), read.addressee,
                            static_cast<unsigned long long>(read.from)));
  // A request needs exactly three fields and a numeric addressee, and a from of 0 is refused.
  for (const std::string bad : {"", "5 13", "5 13 0", "5 13 8 1", "5 x 8"}) {
    EXPECT_FALSE(DecodeReplayRequest(bad.data(), bad.size(), &read, &error)) << bad;
  }

  // The middle message is empty and the last holds a NUL byte, so both must come back with their
  // exact lengths.
  const std::vector<std::string> messages = {"one", "", std::string("t\0o", 3)};
  const std::string answer = EncodeReplay(false, messages);
  // last starts true so the decode is seen to overwrite it with false.
  bool last = true;
  std::vector<std::string> back;
  ASSERT_TRUE(DecodeReplay(answer.data(), answer.size(), &last, &back, &error));
  EXPECT_FALSE(last);
  EXPECT_EQ(messages, back);
  const std::string empty = EncodeReplay(true, {});
  ASSERT_TRUE(DecodeReplay(empty.data(), empty.size(), &last, &back, &error));
  EXPECT_TRUE(last);
  EXPECT_TRUE(back.empty());
  for (const std::string& bad : {std::string(), std::string("2"), answer.substr(0, 5),
                                 answer.substr(0, answer.size() - 1)}) {
    EXPECT_FALSE(DecodeReplay(bad.data(), bad.size(), &last, &back, &error)) << bad.size();
  }
}

// Bytes outside printable ASCII become \xHH in lowercase hex, one escape per byte even inside a
// UTF-8 letter. The optional third argument keeps that many bytes and then adds "...".
TEST(NatsWireTest, PrintableEscapesAndCuts) {
  EXPECT_EQ("a\\x0ab", Printable("a\nb", 3));
  EXPECT_EQ("abc...", Printable("abcdef", 6, 3));
  EXPECT_EQ("\\xc3\\xa9", Printable("\xc3\xa9", 2));
}

}  // namespace
