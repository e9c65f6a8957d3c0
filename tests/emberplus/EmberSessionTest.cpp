// The consumer's walk to a matrix, replayed with the answers captured from an independent
// provider: what it asks for, what it reports, and where the walk stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emberplus/EmberSession.h"
#include "emberplus/Glow.h"
#include "emberplus/ProviderCaptures.h"
#include "emberplus/S101.h"

using namespace ember;

namespace {

// Turns a hex capture into raw bytes, two digits per byte: "fe00" gives 0xFE, then 0x00. The loop
// only takes a pair while both digits fit, so a trailing odd digit is dropped.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Replays one capture the way the wire would deliver it. The bytes go through the S101 deframer,
// the single frame's payload is parsed as an S101 packet, and the packet's BER body is decoded
// into the Glow elements that EmberSession::Handle takes.
std::vector<GlowElement> Elements(const char* capture) {
  const std::string wire = Bytes(capture);
  S101Deframer deframer;
  std::vector<S101Deframer::Frame> frames;
  deframer.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &frames);
  S101Packet packet;
  std::string error;
  std::vector<GlowElement> elements;
  // Each capture must hold exactly one complete frame that passed its check. EXPECT is used
  // instead of ASSERT because gtest's ASSERT macros can only return from functions that return
  // void.
  EXPECT_TRUE(frames.size() == 1 && frames[0].ok);
  EXPECT_TRUE(ParseS101Payload(frames[0].payload, &packet, &error)) << error;
  EXPECT_TRUE(DecodeGlow(packet.ber, &elements, &error)) << error;
  return elements;
}

// Records what the session reports and sends, one line each.
class Recorder : public EmberSessionListener {
 public:
  // Writes a line such as "matrix 0.0.0 main type 0 3x4": path, identifier, type, then targets x
  // sources.
  void MatrixFound(const GlowPath& path, const std::string& identifier, int64_t type,
                   uint32_t targets, uint32_t sources) override {
    lines.push_back("matrix " + PathText(path) + " " + identifier + " type " +
                    std::to_string(type) + " " + std::to_string(targets) + "x" +
                    std::to_string(sources));
  }
  void Label(bool target, uint32_t number, const std::string& text) override {
    lines.push_back(std::string(target ? "target " : "source ") + std::to_string(number) + " " +
                    text);
  }
  // A target with no sources still gets a line ending in "<-", as "connection 2 <-" does for the
  // unconnected target 2.
  void Connection(uint32_t target, const std::vector<uint32_t>& sources) override {
    std::string text = "connection " + std::to_string(target) + " <-";
    for (uint32_t source : sources) text += " " + std::to_string(source);
    lines.push_back(text);
  }
  void Note(const std::string& line) override { lines.push_back("note " + line); }

  // A request as "GetDirectory 0.0" / "Subscribe 0.0.0" / "connect 0.0.0 2 <- 3".
  void Sent(const std::string& ber) {
    // Turns each BER request back into one readable line by comparing it with what EncodeCommand
    // produces, so the test pins the exact bytes sent, not only their meaning.
    std::vector<GlowElement> elements;
    std::string error;
    // The root request is matched first, against its whole encoding with an empty path, and is
    // printed as "root" instead of a path.
    if (ber == EncodeCommand({}, GlowElement::Kind::kNode, kCommandGetDirectory)) {
      lines.push_back("send GetDirectory root");
      return;
    }
    // A failing ASSERT here only ends Sent. A request that does not decode to exactly one element
    // fails the test and adds no line.
    ASSERT_TRUE(DecodeGlow(ber, &elements, &error)) << error;
    ASSERT_EQ(1u, elements.size());
    const GlowElement& e = elements[0];
    // A request that carries connections is the connect command. Only its first connection is
    // written: target, then sources.
    if (!e.connections.empty()) {
      lines.push_back("send connect " + PathText(e.path) + " " +
                      std::to_string(e.connections[0].target) + " <- " +
                      PathText(e.connections[0].sources));
      return;
    }
    // EncodeCommand takes the element kind, so both the node and the matrix forms are tried. A
    // request that matches neither adds no line, which then shows up as missing from the expected
    // vectors.
    for (GlowElement::Kind kind : {GlowElement::Kind::kNode, GlowElement::Kind::kMatrix}) {
      if (ber == EncodeCommand(e.path, kind, kCommandGetDirectory)) {
        lines.push_back("send GetDirectory " + PathText(e.path));
      } else if (ber == EncodeCommand(e.path, kind, kCommandSubscribe)) {
        lines.push_back("send Subscribe " + PathText(e.path));
      }
    }
  }

  // The swap hands back everything recorded so far and leaves the list empty, so each expectation
  // sees only what happened since the previous Take.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }

  std::vector<std::string> lines;
};

// Parses the path into steps and builds a session that reports to the recorder and passes every
// request to Recorder::Sent. The recorder must outlive the session; each test ensures this by
// declaring the recorder first.
std::unique_ptr<EmberSession> Session(const std::string& path, Recorder* recorder) {
  std::vector<EmberSession::Step> steps;
  EXPECT_TRUE(EmberSession::ParsePath(path, &steps)) << path;
  return std::make_unique<EmberSession>(
      steps, recorder, [recorder](const std::string& ber) { recorder->Sent(ber); });
}

TEST(EmberSessionTest, WalksToTheMatrixReadsItAndFollowsEveryReport) {
  // The same walk by identifiers and by numbers.
  for (const std::string path : {"varnox-test/router/main", "0.0.0"}) {
    SCOPED_TRACE(path);
    Recorder recorder;
    auto session = Session(path, &recorder);
    std::string error;
    session->Start();
    // Start asks only for the root directory. Every later request is driven by an answer passed to
    // Handle.
    EXPECT_EQ((std::vector<std::string>{"send GetDirectory root"}), recorder.Take());
    ASSERT_TRUE(session->Handle(Elements(captures::kRootDirectory), &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"send GetDirectory 0"}), recorder.Take());
    ASSERT_TRUE(session->Handle(Elements(captures::kNodeDirectory), &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"send GetDirectory 0.0"}), recorder.Take());
    ASSERT_TRUE(session->Handle(Elements(captures::kRouterDirectory), &error)) << error;
    // Once the router's directory shows "main" at 0.0.0, the session reports it and asks, in this
    // order, for its label node 0.0.100, its own directory and a subscription.
    EXPECT_EQ((std::vector<std::string>{"matrix 0.0.0 main type 0 3x4", "send GetDirectory 0.0.100",
                                        "send GetDirectory 0.0.0", "send Subscribe 0.0.0"}),
              recorder.Take());
    // Finding the matrix is not enough. Ready stays false, and Connect is refused, until the
    // matrix's own directory has been answered.
    EXPECT_FALSE(session->Ready());
    EXPECT_FALSE(session->Connect(0, 0, &error));
    EXPECT_EQ("the matrix is not read yet", error);

    ASSERT_TRUE(session->Handle(Elements(captures::kLabelDirectory), &error)) << error;
    EXPECT_EQ(
        (std::vector<std::string>{"send GetDirectory 0.0.100.1", "send GetDirectory 0.0.100.2"}),
        recorder.Take());
    ASSERT_TRUE(session->Handle(Elements(captures::kMatrixDirectory), &error)) << error;
    // The matrix directory reports the matrix again, then one connection line per target; target 2
    // has no source.
    EXPECT_EQ((std::vector<std::string>{"matrix 0.0.0 main type 0 3x4", "connection 0 <- 1",
                                        "connection 1 <- 3", "connection 2 <-"}),
              recorder.Take());
    EXPECT_TRUE(session->Ready());
    // Labels are reported by number, targets and then sources, in the order their answers are
    // handled.
    ASSERT_TRUE(session->Handle(Elements(captures::kTargetLabels), &error)) << error;
    ASSERT_TRUE(session->Handle(Elements(captures::kSourceLabels), &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"target 0 OUT 1", "target 1 OUT 2", "target 2 OUT 3",
                                        "source 0 IN A", "source 1 IN B", "source 2 IN C",
                                        "source 3 IN D"}),
              recorder.Take());

    EXPECT_TRUE(session->Connect(2, 3, &error));
    EXPECT_EQ((std::vector<std::string>{"send connect 0.0.0 2 <- 3"}), recorder.Take());
    // With 3 targets and 4 sources, valid numbers are targets 0 to 2 and sources 0 to 3, so target
    // 3 and source 4 are both refused. The error is checked only after the second refusal, and
    // neither call sends anything.
    EXPECT_FALSE(session->Connect(3, 0, &error));
    EXPECT_FALSE(session->Connect(0, 4, &error));
    EXPECT_EQ("outside the matrix (3 targets, 4 sources)", error);
    EXPECT_TRUE(recorder.Take().empty());

    // A report, ours or another controller's, is a connection like any other.
    ASSERT_TRUE(session->Handle(Elements(captures::kConnectionReport), &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"connection 2 <- 3"}), recorder.Take());
    // Reports of another matrix are not this one's.
    ASSERT_TRUE(session->Handle(Elements(captures::kMixDirectory), &error)) << error;
    // The mix matrix sits at 0.0.1, so its directory, connections included, produces nothing in a
    // session walked to 0.0.0.
    EXPECT_TRUE(recorder.Take().empty());

    // A new connection starts from the root and forgets what was read.
    session->Start();
    EXPECT_FALSE(session->Ready());
    EXPECT_EQ((std::vector<std::string>{"send GetDirectory root"}), recorder.Take());
  }
}

// Each case replays answers in walk order until Handle fails. The expected error names the step
// that could not be taken, either under the parent's number or under "the root". For example,
// 0.0.100 is the label node, and the last step must be a matrix.
TEST(EmberSessionTest, AWalkThatCannotReachAMatrixStopsWithAReason) {
  const struct {
    const char* path;
    std::vector<const char*> answers;
    const char* error;
  } cases[] = {
      {"varnox-test/desk/main",
       {captures::kRootDirectory, captures::kNodeDirectory},
       "no element 'desk' under 0"},
      {"5.0.0", {captures::kRootDirectory}, "no element 5 under the root"},
      {"0.0.100",
       {captures::kRootDirectory, captures::kNodeDirectory, captures::kRouterDirectory},
       "0.0.100 is not a matrix"},
      {"0.0.0.1",
       {captures::kRootDirectory, captures::kNodeDirectory, captures::kRouterDirectory},
       "0.0.0 is not a node"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto session = Session(c.path, &recorder);
    session->Start();
    std::string error;
    bool going = true;
    for (const char* answer : c.answers) going = going && session->Handle(Elements(answer), &error);
    EXPECT_FALSE(going) << c.path;
    EXPECT_EQ(c.error, error) << c.path;
    EXPECT_FALSE(session->Ready());
  }
}

// Dots give numeric steps and a slash gives identifier steps.
TEST(EmberSessionTest, MatrixPathsAreNumbersOrIdentifiers) {
  std::vector<EmberSession::Step> steps;
  ASSERT_TRUE(EmberSession::ParsePath("1.20.3", &steps));
  ASSERT_EQ(3u, steps.size());
  EXPECT_TRUE(steps[1].numeric);
  EXPECT_EQ(20u, steps[1].number);
  // Identifiers may hold spaces; "Main Matrix" is kept as one step.
  ASSERT_TRUE(EmberSession::ParsePath("router/Main Matrix", &steps));
  ASSERT_EQ(2u, steps.size());
  EXPECT_EQ("Main Matrix", steps[1].identifier);
  ASSERT_TRUE(EmberSession::ParsePath("studio/2", &steps));
  EXPECT_FALSE(steps[1].numeric);  // a path with "/" is all identifiers
  // Rejected inputs: the empty path, empty steps from doubled or trailing dots, leading or
  // trailing slashes, and 4294967296, which is one more than the largest 32-bit unsigned number.
  for (const char* bad : {"", ".", "1..2", "1.", "/router", "router/", "4294967296"}) {
    EXPECT_FALSE(EmberSession::ParsePath(bad, &steps)) << bad;
  }
}

}  // namespace
