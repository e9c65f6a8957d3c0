/*
 * Tests the HubFrame wire format: texts, hub messages and request frames round trip through Encode
 * and Decode, malformed bodies are refused, oversized texts are rejected and large tally batches
 * are split across frames. On the wire, a header of kHeaderSize bytes, read by BodyLength, gives
 * the body length, and Decode parses only the body after it. The Bytes builder writes bodies by
 * hand, with four-byte numbers and length-prefixed texts, so that decode failures can be provoked
 * directly. Failing calls are also checked to leave their output arguments as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/HubFrame.h"
#include "support/TallyText.h"

namespace {

// A body written byte by byte, for frames no encoder would make.
class Bytes {
 public:
  // Appends one byte. Callers pass 0 to 255, such as type 200, and the cast to char keeps those
  // eight bits.
  Bytes& Byte(int value) {
    data_.push_back(static_cast<char>(value));
    return *this;
  }
  Bytes& Number(uint32_t value) {
    // Writes the most significant byte first, so Number(10) appends 00 00 00 0A and
    // Number(0xFFFFFFFF) appends four FF bytes.
    for (int shift = 24; shift >= 0; shift -= 8) Byte((value >> shift) & 0xFF);
    return *this;
  }
  Bytes& Raw(const std::string& raw) {
    data_ += raw;
    return *this;
  }
  // A text field of raw bytes, length first.
  Bytes& Text(const std::string& raw) { return Number(static_cast<uint32_t>(raw.size())).Raw(raw); }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// Encodes, checks the length prefix, and decodes the body again.
HubFrame RoundTrip(const HubFrame& frame) {
  std::string wire;
  wxString error;
  EXPECT_TRUE(frame.Encode(&wire, &error)) << error;
  // Every body holds at least a type byte, so a valid frame is never just a header.
  EXPECT_GE(wire.size(), HubFrame::kHeaderSize + 1);
  // The length in the header must count exactly the body bytes that follow it, no more and no
  // less.
  EXPECT_EQ(HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(wire.data())),
            wire.size() - HubFrame::kHeaderSize);
  HubFrame decoded;
  // Decode receives only the body, starting just past the header.
  EXPECT_TRUE(HubFrame::Decode(wire.data() + HubFrame::kHeaderSize,
                               wire.size() - HubFrame::kHeaderSize, &decoded, &error))
      << error;
  return decoded;
}

TEST(HubFrameTest, TrickyTextsTravelUnchanged) {
  // The texts cover empty text, punctuation that looks like delimiters, control characters,
  // backslash escapes, printf-style markers, non-ASCII UTF-8, a NUL kept in the middle by giving
  // its length of 10, and a 30000-character run.
  const wxString texts[] = {
      wxString(),
      "OFFER:101,101,abc",
      "back`quote `and` colon:comma,",
      "line\nfeed\r\nand\ttab",
      "back\\slash \\n not a line feed",
      "%s %d %% not formats",
      wxString::FromUTF8("\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"),
      wxString(L"nul\0inside", 10),
      wxString('x', 30000),  // twice in one frame below
  };
  for (const wxString& text : texts) {
    // Only the first 40 characters go into the trace, so a failure on the 30000-character text
    // stays readable.
    SCOPED_TRACE(text.Left(40));
    HubFrame write;
    write.type = HubFrame::kWrite;
    write.id = 7;
    write.device = 12;
    write.slot = 2;
    write.text = text;
    EXPECT_EQ(RoundTrip(write).text, text);

    HubMessage changed;
    changed.kind = HubMessage::kSlotChanged;
    changed.device = 12;
    // The same text goes into both tallies, so the 30000-character case puts over 60000 text bytes
    // into one frame. Slot 4096 checks a number wider than one byte.
    changed.tallies = {TallyOf(21, text), TallyOf(4096, text + "!")};
    const HubMessage back = RoundTrip(HubFrame::FromMessage(changed)).ToMessage();
    ASSERT_EQ(back.tallies.size(), 2u);
    EXPECT_EQ(TextOf(back.tallies[0]), text);
    EXPECT_EQ(back.tallies[1].slot, 4096u);
    EXPECT_EQ(TextOf(back.tallies[1]), text + "!");
  }
}

TEST(HubFrameTest, EveryHubMessageSurvivesTheWire) {
  HubMessage written;
  written.kind = HubMessage::kSlotWritten;
  written.device = 12;
  written.slot = 4001;
  written.text = "REGION";
  written.workstation = 7;
  HubMessage poll;
  poll.kind = HubMessage::kPoll;
  poll.device = 12;
  poll.first = 4000;
  poll.last = 4030;
  poll.workstation = 5;
  poll.poll = true;
  HubMessage query = poll;
  query.poll = false;
  HubMessage mode;
  mode.kind = HubMessage::kModeChanged;
  mode.device = 12;
  mode.mode = 3;
  HubMessage changed;
  changed.kind = HubMessage::kSlotChanged;
  changed.device = 1000;
  changed.workstation = 9;
  // The second tally carries empty text, which must come back empty rather than be dropped.
  changed.tallies = {{12, "001T,002R"}, {13, ""}};
  HubMessage route;
  route.kind = HubMessage::kRouteMade;
  route.router = "R1";
  route.source = 3;
  route.destination = 2;

  for (const HubMessage& message : {written, poll, query, mode, changed, route}) {
    SCOPED_TRACE(static_cast<int>(message.kind));
    // Each message is converted to a frame, sent through the wire and converted back. Every field
    // is compared, including ones the kind leaves at their defaults, so those defaults must
    // survive too.
    const HubFrame frame = RoundTrip(HubFrame::FromMessage(message));
    EXPECT_TRUE(frame.IsMessage());
    const HubMessage back = frame.ToMessage();
    EXPECT_EQ(back.kind, message.kind);
    EXPECT_EQ(back.device, message.device);
    EXPECT_EQ(back.slot, message.slot);
    EXPECT_EQ(back.text, message.text);
    EXPECT_EQ(back.workstation, message.workstation);
    EXPECT_EQ(back.poll, message.poll);
    EXPECT_EQ(back.first, message.first);
    EXPECT_EQ(back.last, message.last);
    EXPECT_EQ(back.mode, message.mode);
    EXPECT_EQ(back.router, message.router);
    EXPECT_EQ(back.source, message.source);
    EXPECT_EQ(back.destination, message.destination);
    ASSERT_EQ(back.tallies.size(), message.tallies.size());
    for (size_t i = 0; i < back.tallies.size(); ++i) {
      EXPECT_EQ(back.tallies[i].slot, message.tallies[i].slot);
      EXPECT_EQ(back.tallies[i].utf8, message.tallies[i].utf8);
    }
  }
}

TEST(HubFrameTest, RequestsKeepTheirArguments) {
  HubFrame hello;
  hello.type = HubFrame::kHello;
  hello.version = HubFrame::kProtocolVersion;
  hello.workstation = 42;
  HubFrame mode;
  mode.type = HubFrame::kSetDriverMode;
  // An id of 0xFFFFFFFF and a value of -1 test the top of the unsigned range and a negative signed
  // value.
  mode.id = 0xFFFFFFFF;
  mode.device = 12;
  mode.value = -1;
  HubFrame batch;
  batch.type = HubFrame::kTallyBatch;
  batch.id = 3;
  batch.device = 12;
  batch.workstation = 5;
  batch.tallies = {{1, ""}, {8, "1"}};
  HubFrame name;
  name.type = HubFrame::kDatabaseSetName;
  name.id = 4;
  name.device = 12;
  name.database = 0;
  name.index = 17;
  name.text = "Studio 1";
  HubFrame route;
  route.type = HubFrame::kRouterSwitch;
  route.id = 5;
  route.router = "R1";
  route.source = 3;
  route.destination = 2;
  HubFrame reply;
  reply.type = HubFrame::kReply;
  reply.id = 6;
  reply.value = -2;
  reply.text = "cached";

  for (const HubFrame& frame : {hello, mode, batch, name, route, reply}) {
    SCOPED_TRACE(static_cast<int>(frame.type));
    const HubFrame back = RoundTrip(frame);
    EXPECT_EQ(back.type, frame.type);
    // Request frames, unlike the hub messages above, must not report themselves as messages.
    EXPECT_FALSE(back.IsMessage());
    EXPECT_EQ(back.id, frame.id);
    EXPECT_EQ(back.version, frame.version);
    EXPECT_EQ(back.workstation, frame.workstation);
    EXPECT_EQ(back.device, frame.device);
    EXPECT_EQ(back.value, frame.value);
    EXPECT_EQ(back.index, frame.index);
    EXPECT_EQ(back.text, frame.text);
    EXPECT_EQ(back.router, frame.router);
    EXPECT_EQ(back.source, frame.source);
    EXPECT_EQ(back.destination, frame.destination);
    // A driver's batch comes back in wire form, as the hub passes it on.
    const auto tallies =
        back.type == HubFrame::kTallyBatch ? back.section.ToTallies() : back.tallies;
    ASSERT_EQ(tallies.size(), frame.tallies.size());
    for (size_t i = 0; i < tallies.size(); ++i) {
      EXPECT_EQ(tallies[i].slot, frame.tallies[i].slot);
      EXPECT_EQ(tallies[i].utf8, frame.tallies[i].utf8);
    }
  }
}

TEST(HubFrameTest, MalformedBodiesAreRefused) {
  // Builds a kWrite body of type, id 1, device 12 and slot 2, ready for a text field to be
  // appended.
  const auto write = [] { return Bytes().Byte(HubFrame::kWrite).Number(1).Number(12).Number(2); };
  // Each case pairs a body with a fragment its error must contain. The bodies are: unknown types 0
  // and 200; a number cut after one byte; one extra byte after a Hello; a flag byte of 2; a text
  // length of 10 with 3 bytes present; invalid UTF-8 sequences; and a tally count of 0xFFFFFFFF
  // that the remaining bytes cannot hold.
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty", "", "ends inside"},
      {"type 0", Bytes().Byte(0).str(), "unknown frame type 0"},
      {"type 200", Bytes().Byte(200).Number(1).str(), "unknown frame type 200"},
      {"cut inside a number", Bytes().Byte(HubFrame::kRead).Number(1).Byte(0).str(), "ends inside"},
      {"byte left over", Bytes().Byte(HubFrame::kHello).Number(1).Number(1).Byte(0).str(),
       "1 bytes left over"},
      {"flag 2",
       Bytes().Byte(HubFrame::kPoll).Number(1).Number(12).Number(1).Number(2).Byte(2).str(),
       "flag byte 2"},
      {"text past the end", write().Number(10).Raw("abc").str(), "runs past the end"},
      {"lone continuation byte", write().Text("a\x80").str(), "not valid UTF-8"},
      {"overlong slash", write().Text("\xC0\xAF").str(), "not valid UTF-8"},
      {"surrogate", write().Text("\xED\xA0\x80").str(), "not valid UTF-8"},
      {"above U+10FFFF", write().Text("\xF4\x90\x80\x80").str(), "not valid UTF-8"},
      {"cut multibyte character", write().Text("\xE4\xB8").str(), "not valid UTF-8"},
      {"tally count beyond the frame",
       Bytes().Byte(HubFrame::kTallyBatch).Number(1).Number(12).Number(0).Number(0xFFFFFFFF).str(),
       "cannot fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HubFrame frame;
    // Device is preset to 99 so the test can see that a failed Decode leaves the output frame
    // unchanged.
    frame.device = 99;
    wxString error;
    EXPECT_FALSE(HubFrame::Decode(c.body.data(), c.body.size(), &frame, &error));
    EXPECT_NE(error.Find(c.error), wxNOT_FOUND) << error;
    EXPECT_EQ(frame.device, 99u);  // untouched
  }
}

TEST(HubFrameTest, EncoderRefusesWhatCannotTravel) {
  HubFrame write;
  write.type = HubFrame::kWrite;
  // Type, id, device, slot and text length take 17 bytes: this is the largest text that fits.
  write.text = wxString('a', HubFrame::kMaxBody - 17);
  std::string wire;
  EXPECT_TRUE(write.Encode(&wire));
  // The wire is the header plus exactly kMaxBody, so a body of exactly the limit is accepted.
  EXPECT_EQ(wire.size(), HubFrame::kHeaderSize + HubFrame::kMaxBody);

  // kMaxBody - 16 is one byte over the largest text that fits. 40000 copies of a two-byte
  // character make 80000 UTF-8 bytes, so the limit applies to encoded bytes, not characters. A
  // lone surrogate has no UTF-8 form.
  const struct {
    const char* name;
    wxString text;
    const char* error;
  } cases[] = {
      {"one byte too many", wxString('a', HubFrame::kMaxBody - 16), "exceeds the limit of 65536"},
      {"100 000 characters", wxString('a', 100000), "exceeds the limit"},
      {"two-byte characters over the limit", wxString(wxUniChar(0xE9), 40000), "exceeds"},
      {"lone surrogate", wxString(wxUniChar(0xD800)), "not a character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write.text = c.text;
    // Preset so the test can see that a refused Encode leaves the output string as it was.
    std::string out = "kept";
    wxString error;
    EXPECT_FALSE(write.Encode(&out, &error));
    EXPECT_EQ(out, "kept");
    EXPECT_NE(error.Find(c.error), wxNOT_FOUND) << error;
  }
}

// Tallies too many for one frame go as several full frames, in order, each carrying the other
// fields; frames without tallies, and batches that fit, are what Encode makes.
TEST(HubFrameTest, SplitEncodingCutsBatchesToTheFrameLimitInOrder) {
  HubFrame batch;
  batch.type = HubFrame::kSlotChanged;
  batch.device = 12;
  batch.workstation = 13;
  // Each of the 4096 tallies carries its slot digits plus 40 text bytes, over 179000 text bytes in
  // all, which is expected to take four frames. In the last case, each text nearly fills a frame
  // by itself, so each needs its own frame.
  const struct {
    const char* name;
    size_t tallies;
    size_t textLength;
    size_t frames;
  } cases[] = {
      {"none", 0, 0, 1},
      {"one", 1, 10, 1},
      {"a query of every slot", 4096, 40, 4},
      {"texts of a frame each, nearly", 3, HubFrame::kMaxBody - 40, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    batch.tallies.clear();
    for (uint32_t slot = 1; slot <= c.tallies; ++slot) {
      // Each text starts with its slot number, so tallies differ and any reordering across frames
      // shows up.
      batch.tallies.push_back({slot, std::to_string(slot) + std::string(c.textLength, 'x')});
    }
    std::string wire;
    wxString error;
    ASSERT_TRUE(batch.EncodeSplit(&wire, &error)) << error;
    std::string whole;
    // When one frame is enough, EncodeSplit must produce the same bytes as Encode.
    if (c.frames == 1) {
      ASSERT_TRUE(batch.Encode(&whole));
      EXPECT_EQ(whole, wire);
    }
    std::vector<HubMessage::Tally> seen;
    size_t frames = 0;
    // Walks the joined frames by each header's length, counting frames and collecting their
    // tallies in order.
    for (size_t at = 0; at < wire.size(); ++frames) {
      const uint32_t length =
          HubFrame::BodyLength(reinterpret_cast<const unsigned char*>(wire.data() + at));
      // No part may exceed the body limit, or splitting would defeat its purpose.
      ASSERT_LE(length, HubFrame::kMaxBody);
      HubFrame part;
      ASSERT_TRUE(HubFrame::Decode(wire.data() + at + HubFrame::kHeaderSize, length, &part, &error))
          << error;
      EXPECT_EQ(part.type, batch.type);
      EXPECT_EQ(part.device, 12u);
      EXPECT_EQ(part.workstation, 13u);
      seen.insert(seen.end(), part.tallies.begin(), part.tallies.end());
      at += HubFrame::kHeaderSize + length;
    }
    EXPECT_EQ(frames, c.frames);
    ASSERT_EQ(seen.size(), batch.tallies.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].slot, batch.tallies[i].slot);
      EXPECT_EQ(seen[i].utf8, batch.tallies[i].utf8);
    }
  }

  // A tally that fits in no frame sends nothing of the batch.
  batch.tallies = {{1, "fine"}, {2, std::string(HubFrame::kMaxBody, 'a')}};
  std::string out = "kept";
  size_t failed = 0;
  // failed reports index 1, the second tally, whose text alone is kMaxBody bytes. The preset
  // "kept" shows that nothing is written, not even the frames the first tally could fill.
  EXPECT_FALSE(batch.EncodeSplit(&out, nullptr, &failed));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(failed, 1u);
}

}  // namespace
