/*
 * Checks TallySection, the tally list a batch frame can carry in its wire form. A section built
 * with Add must encode the same as a tally list, and must decode back to the same texts. A text
 * with no UTF-8 form must add nothing. A moved-from section must be empty and still usable. Assign
 * must refuse malformed bytes without touching what the section held.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/HubFrame.h"
#include "hub/TallySection.h"
#include "support/TallyText.h"

namespace {

// The texts a poll answers with, and some it could: empty, commas and backquotes, every length
// of UTF-8 character.
const std::vector<HubMessage::Tally> kTallies = {
    TallyOf(1, ""),
    TallyOf(12, "0"),
    TallyOf(212, "1,2:`3\n"),
    TallyOf(4000, wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBB")),
    TallyOf(4096, wxString('x', 300)),
};

// A kTallyBatch frame's bytes, its tallies given as a list or in wire form.
std::string BatchFrame(const std::vector<HubMessage::Tally>& tallies, const TallySection& section) {
  HubFrame frame;
  frame.type = HubFrame::kTallyBatch;
  // Fixed id, device and workstation make two frames differ only in how their tallies travel.
  frame.id = 7;
  frame.device = 12;
  frame.workstation = 13;
  frame.tallies = tallies;
  frame.section = section;
  std::string bytes;
  EXPECT_TRUE(frame.Encode(&bytes));
  return bytes;
}

TEST(TallySectionTest, TextsWrittenInPlaceTravelAsAListOfTalliesWould) {
  TallySection section;
  for (const auto& tally : kTallies) ASSERT_TRUE(section.Add(tally.slot, TextOf(tally)));
  EXPECT_EQ(section.Count(), kTallies.size());
  // An empty list beside a filled section must give the same bytes as the list beside an empty
  // section, so the receiver cannot tell which form the sender used.
  EXPECT_EQ(BatchFrame({}, section), BatchFrame(kTallies, TallySection()));

  // Decoded, the batch stays in wire form and reads back as written.
  const std::string bytes = BatchFrame({}, section);
  HubFrame back;
  // Decode takes only the body, so the header's kHeaderSize bytes are skipped.
  ASSERT_TRUE(HubFrame::Decode(bytes.data() + HubFrame::kHeaderSize,
                               bytes.size() - HubFrame::kHeaderSize, &back));
  EXPECT_TRUE(back.tallies.empty());
  EXPECT_EQ(back.section.Bytes(), section.Bytes());
  const auto tallies = back.section.ToTallies();
  ASSERT_EQ(tallies.size(), kTallies.size());
  for (size_t i = 0; i < tallies.size(); ++i) {
    EXPECT_EQ(tallies[i].slot, kTallies[i].slot);
    EXPECT_EQ(tallies[i].utf8, kTallies[i].utf8);
  }
}

TEST(TallySectionTest, ATextThatIsNoCharacterAddsNothing) {
  TallySection section;
  ASSERT_TRUE(section.Add(1, "before"));
  const std::string was(section.Bytes());
  wxString lone("a");
  // 0xD800 is a lone surrogate half, which has no UTF-8 form. Add refuses it, and the next Add
  // still appends after "before".
  lone += wxUniChar(0xD800);
  EXPECT_FALSE(section.Add(2, lone));
  EXPECT_EQ(section.Count(), 1u);
  EXPECT_EQ(std::string(section.Bytes()), was);
  ASSERT_TRUE(section.Add(3, "after"));
  ASSERT_EQ(section.ToTallies().size(), 2u);
  EXPECT_EQ(section.ToTallies()[1].utf8, "after");
}

TEST(TallySectionTest, AMovedSectionLeavesAnEmptyOne) {
  TallySection section;
  section.Add(1, "a");
  TallySection taken = std::move(section);
  EXPECT_EQ(taken.Count(), 1u);
  EXPECT_TRUE(section.Empty());  // NOLINT(bugprone-use-after-move): what is left is defined
  EXPECT_TRUE(section.Bytes().empty());
  // Only slot 2 is read back, so nothing from before the move remains.
  section.Add(2, "b");
  EXPECT_EQ(section.ToTallies().at(0).slot, 2u);
}

TEST(TallySectionTest, MalformedBytesAreRefusedAndChangeNothing) {
  // Wire form of one tally: slot in 4 bytes, length in 4 bytes, then the text. The length may
  // disagree with the text.
  const auto tally = [](uint32_t slot, uint32_t length, const std::string& text) {
    std::string bytes(8, '\0');
    TallySection::PutNumber(slot, &bytes[0]);
    TallySection::PutNumber(length, &bytes[4]);
    return bytes + text;
  };
  // Each case claims a tally count against its bytes. For example, "cut inside a tally" gives 8+9
  // bytes and then only 4 of the next tally's 8 header bytes.
  const struct {
    const char* name;
    std::string bytes;
    uint32_t count;
    const char* error;
  } cases[] = {
      {"more tallies than bytes", tally(1, 1, "a"), 3, "cannot fit"},
      {"text past the end", tally(1, 5, "ab"), 1, "runs past the end"},
      {"cut inside a tally", tally(1, 9, "abcdefghi") + tally(2, 1, "b").substr(0, 4), 2,
       "ends inside"},
      {"not UTF-8", tally(1, 2, "\xC0\xAF"), 1, "not valid UTF-8"},
      {"surrogate", tally(1, 3, "\xED\xA0\x80"), 1, "not valid UTF-8"},
      {"bytes left over", tally(1, 1, "a") + "z", 1, "1 bytes left over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TallySection section;
    // The "kept" tally shows that a refused Assign leaves the earlier contents in place.
    section.Add(9, "kept");
    wxString error;
    EXPECT_FALSE(section.Assign(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                c.bytes.size(), c.count, &error));
    EXPECT_NE(error.Find(c.error), wxNOT_FOUND) << error;
    ASSERT_EQ(section.Count(), 1u);
    EXPECT_EQ(section.ToTallies()[0].utf8, "kept");
  }
}

}  // namespace
