#include "protocol/ProtocolTestFixture.h"
#include "protocol/SwitchCommandParser.h"

namespace {

class SwitchCommandParserTest : public ProtocolTestFixture {
 protected:
  std::vector<wxString> Send(unsigned workstation, const wxString& text) {
    SwitchCommandParser(log_.get()).OnSwitchCommand(text, workstation);
    return TakeLines();
  }
};

TEST_F(SwitchCommandParserTest, RefusalsAndWhatReachesTheNetworkManager) {
  struct Case {
    unsigned workstation;
    const char* text;
    std::vector<wxString> lines;  // after "Workstation N sent switch command '...'"
  };
  const Case cases[] = {
      // Duplicates and junk in the switch list: one offer.
      {50, "OFFER:101,101,abc", {"QTR:  Switch 101 OFFERED by workstation 050"}},
      // A tarvin member without a tarvin speaks for tarvin 0, which it is not on.
      {21, "OFFER:101", {"Workstation 021 is not a valid machine on Tarvin 000 [OFFER:101]"}},
      {21, "OFFER:101`7", {"Workstation 021 is not a valid machine on Tarvin 007 [OFFER:101`7]"}},
      // On its tarvin it acts as the tarvin.
      {21,
       "OFFER:101`20",
       {"QTR-ERROR:  Workstation 020 attempted to OFFER switch 101 but is not allowed"}},
      // Outside any tarvin the tarvin text is ignored.
      {11,
       "OFFER:101`20",
       {"QTR-ERROR:  Workstation 011 attempted to OFFER switch 101 but is not allowed"}},
      {11, "OFFER:101,111", {"'OFFER:101,111' Switches span networks"}},
      {11, "OFFER:101,999", {"'OFFER:101,999' Network does not exist"}},
      {30, "OFFER:101", {"'OFFER:101' 030 Not allowed to control network"}},
      {99, "OFFER:101", {"'OFFER:101' 099 Not allowed to control network"}},
      {50,
       "REQUEST:101",
       {"Workstation 50 is a master workstation so cannot send REQUEST command 'REQUEST:101'"}},
      {50, "CONNECT:101,102:7", {"Connect command has 2 switches but 1 sources"}},
      // The switch list doubles as the source list.
      {50, "CONNECT:101", {"QTR:  Switch=101, Next=101", "QTR:  CONNECT source 101 to Switch 101"}},
      // Only masters connect; unknown words do nothing.
      {11, "CONNECT:101:7", {}},
      {11, "BOGUS:101", {}},
      // A snatchback may span networks; permission is on the lower network id.
      {12,
       "SNATCHBACK:101,111",
       {"QTR-ERROR:  Workstation 012 attempted to SNATCHBACK switch 101 but is not in control of "
        "switch",
        "QTR-ERROR:  Workstation 012 attempted to SNATCHBACK switch 111 but is not in control of "
        "switch"}},
      {30, "SNATCHBACK:101,111", {"'SNATCHBACK:101,111' 030 Not allowed to control network"}},
      {11,
       "CANCEL:102",
       {"QTR:  CancelSwitches",
        "QTR-ERROR:  Workstation 011 attempted to CANCEL switch 102 but is not "
        "allowed"}},
  };
  for (const Case& c : cases) {
    std::vector<wxString> expected = {
        wxString::Format("Workstation %u sent switch command '%s'", c.workstation, c.text)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(expected, Send(c.workstation, c.text)) << c.text;
  }
}

// Status boards count refused commands: each refusal of the parser counts once, a command it
// passes on counts nothing here (a switch's own refusal is the engine's QTR-ERROR line).
TEST_F(SwitchCommandParserTest, CountsEachCommandItRefuses) {
  struct Case {
    unsigned workstation;
    const char* text;
    int refusals;
  };
  const Case cases[] = {
      {21, "OFFER:101", 1},           // tarvin member without its tarvin
      {11, "OFFER:101,111", 1},       // spans networks
      {11, "OFFER:101,999", 1},       // no such switch
      {30, "OFFER:101", 1},           // may not control the network
      {50, "REQUEST:101", 1},         // a master's REQUEST
      {50, "CONNECT:101,102:7", 1},   // sources and switches differ in number
      {11, "CONNECT:101:7", 1},       // a studio's CONNECT
      {50, "OFFER:101", 0},           // passed on (and done)
      {11, "OFFER:101`20", 0},        // passed on: the switch refuses it itself
      {12, "SNATCHBACK:101,111", 0},  // passed on, across networks
      {11, "BOGUS:101", 0},           // no such word: nothing to refuse
  };
  for (const Case& c : cases) {
    int refusals = 0;
    SwitchCommandParser parser(log_.get());
    parser.SetRefusalCounter([&refusals] { ++refusals; });
    parser.OnSwitchCommand(c.text, c.workstation);
    TakeLines();
    EXPECT_EQ(c.refusals, refusals) << c.workstation << " " << c.text;
  }
}

// A number that does not fit, or that a NUL or a sign makes malformed, is never cut or
// narrowed into some other switch, source or tarvin: it is refused like any malformed number.
TEST_F(SwitchCommandParserTest, NumbersThatDoNotFitAreMalformed) {
  struct Case {
    unsigned workstation;
    wxString text;
    std::vector<wxString> lines;  // after the "sent switch command" line
  };
  const Case cases[] = {
      // 2^32 + 101 and -(2^32 - 101): once narrowed to switch 101.
      {50, "OFFER:4294967397", {"'OFFER:4294967397' Switches span networks"}},
      {50, "OFFER:-4294967195", {"'OFFER:-4294967195' Switches span networks"}},
      // 2^32 - 101: once narrowed to -101, which takes the connect of switch 101 back.
      {50, "CONNECT:4294967195:7", {"'CONNECT:4294967195:7' Switches span networks"}},
      // 2^32 + 7 and a wrapped " -7" as the source: skipped like "x".
      {50, "CONNECT:101:4294967303", {}},
      {50, "CONNECT:101: -7", {}},
      {50, "CONNECT:101:x", {}},
      // 2^32 + 20: once tarvin 20, of which 21 is a member.
      {21,
       "OFFER:101`4294967316",
       {"Workstation 021 is not a valid machine on Tarvin 000 [OFFER:101`4294967316]"}},
      // The NUL once ended the number, and the switch was offered.
      {50, wxString("OFFER:101\0junk", 14), {"'OFFER:101\\x00junk' Switches span networks"}},
  };
  for (const Case& c : cases) {
    const std::vector<wxString> lines = Send(c.workstation, c.text);
    ASSERT_FALSE(lines.empty()) << c.text;
    EXPECT_EQ(std::vector<wxString>(lines.begin() + 1, lines.end()), c.lines) << c.text;
  }
  EXPECT_TRUE(TakeTallies().empty());
  for (unsigned number : {101u, 102u, 111u}) {
    const Switch* theSwitch = manager_->FindSwitch(number);
    EXPECT_EQ(SwitchState::Normal, theSwitch->GetState()) << number;
    EXPECT_EQ(0, theSwitch->GetOfferedBy()) << number;
    EXPECT_EQ(-2, theSwitch->GetNextSource()) << number;
  }
}

// Every line shows the whole command text, control characters escaped: nothing after a NUL is
// hidden, a line feed cannot start a line of its own, no escape code reaches a terminal.
TEST_F(SwitchCommandParserTest, LoggedCommandTextsShowControlCharactersEscaped) {
  struct Case {
    unsigned workstation;
    wxString text;
    std::vector<wxString> lines;  // every line of the command
  };
  const Case cases[] = {
      {50,
       wxString("OFFER:\0"
                "101",
                10),
       {"Workstation 50 sent switch command 'OFFER:\\x00101'",
        "'OFFER:\\x00101' Switches span networks"}},
      {30,
       "OFFER:101`\n2011-03-04 10:22:00 - Workstation 50 sent switch command 'CANCEL:101'",
       {"Workstation 30 sent switch command 'OFFER:101`\\n2011-03-04 10:22:00 - Workstation 50 "
        "sent switch command 'CANCEL:101''",
        "'OFFER:101`\\n2011-03-04 10:22:00 - Workstation 50 sent switch command 'CANCEL:101'' "
        "030 Not allowed to control network"}},
      {21,
       "OFFER:101`20\r\x1b[2J",
       {"Workstation 21 sent switch command 'OFFER:101`20\\r\\x1b[2J'",
        "Workstation 021 is not a valid machine on Tarvin 000 [OFFER:101`20\\r\\x1b[2J]"}},
      {50,
       "OFFER:1\t0\\1",
       {"Workstation 50 sent switch command 'OFFER:1\\t0\\\\1'",
        "'OFFER:1\\t0\\\\1' Switches span networks"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, Send(c.workstation, c.text)) << c.text;
  EXPECT_TRUE(TakeTallies().empty());
}

TEST_F(SwitchCommandParserTest, ConnectPairsSwitchesWithSourcesInOrder) {
  Send(50, "CONNECT:101,102:7,101");
  EXPECT_EQ(7, manager_->FindSwitch(101)->GetNextSource());
  EXPECT_EQ(101, manager_->FindSwitch(102)->GetNextSource());
}

TEST_F(SwitchCommandParserTest, RefusedCommandChangesNothing) {
  Send(50, "OFFER:101");
  TakeTallies();
  for (const char* text : {"OFFER:101,111", "OFFER:101,999", "REQUEST:101", "CONNECT:101,102:7"}) {
    Send(50, text);
  }
  Send(30, "CANCEL:101");
  EXPECT_TRUE(TakeTallies().empty());
  EXPECT_EQ(SwitchState::Offered, manager_->FindSwitch(101)->GetState());
}

}  // namespace
