// Glow, the Ember+ tree carried in BER: what a matrix consumer reads (nodes, parameters and
// matrices, plain or qualified, with their contents, targets, sources, connections and labels)
// and the requests it sends (GetDirectory, Subscribe, connection requests).
//
// A decoded message is flattened into the elements it mentions, each with its full numeric
// path, so the consumer need not care whether the provider nested or qualified them. Elements
// of kinds a matrix consumer has no use for (functions, templates, streams, invocation results)
// are passed over. A field of the wrong type refuses the whole message with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ember {

using GlowPath = std::vector<uint32_t>;

// Glow's numbers for the enumerations a matrix consumer uses.
enum GlowCommand : int64_t {
  kCommandSubscribe = 30,
  kCommandUnsubscribe = 31,
  kCommandGetDirectory = 32
};
enum GlowMatrixType : int64_t { kOneToN = 0, kOneToOne = 1, kNToN = 2 };
enum GlowOperation : int64_t {
  kOperationAbsolute = 0,
  kOperationConnect = 1,
  kOperationDisconnect = 2
};
enum GlowDisposition : int64_t { kTally = 0, kModified = 1, kPending = 2, kLocked = 3 };

struct GlowLabel {
  GlowPath basePath;
  std::string description;
};

struct GlowConnection {
  int64_t target = 0;
  bool hasSources = false;
  std::vector<uint32_t> sources;
  int64_t operation = -1;    // -1: not given
  int64_t disposition = -1;  // -1: not given
};

struct GlowElement {
  enum class Kind { kNode, kParameter, kMatrix };
  Kind kind = Kind::kNode;
  GlowPath path;
  bool hasIdentifier = false;
  std::string identifier;
  bool hasChildren = false;  // an element collection came with it (possibly empty)

  // Parameters: the value when it is a string.
  bool hasString = false;
  std::string stringValue;

  // Matrices: contents (-1 when not given), signals and connections as far as they came.
  int64_t matrixType = -1;
  int64_t addressingMode = -1;
  int64_t targetCount = -1;
  int64_t sourceCount = -1;
  std::vector<GlowLabel> labels;
  bool hasTargets = false, hasSources = false;
  std::vector<int64_t> targets, sources;
  std::vector<GlowConnection> connections;
};

// Decodes one Glow message (a Root, or a bare root element collection). False with `error` set
// when the BER is malformed or a Glow element is not of its form.
bool DecodeGlow(const std::string& ber, std::vector<GlowElement>* elements, std::string* error);

// Requests. An empty path means the root (GetDirectory only).
std::string EncodeCommand(const GlowPath& path, GlowElement::Kind kind, int64_t command);
// Asks the matrix at `path` to connect `sources` to `target` with `operation`.
std::string EncodeConnection(const GlowPath& path, int64_t target,
                             const std::vector<uint32_t>& sources, int64_t operation);

// "1.2.3" for a path.
std::string PathText(const GlowPath& path);

}  // namespace ember
