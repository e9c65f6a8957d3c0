// What a matrix consumer says to an Ember+ provider, without the socket: it walks the tree from
// the root to the matrix named by a path, reads the matrix (its size, type and connections) and
// subscribes to it, reads its target and source labels, and turns a route into a connection
// request. Every connection the provider reports afterwards, whoever asked for it, reaches the
// listener.
//
// One session per connection: Start begins the walk again from the root. Not thread-safe; the
// consumer calls it from its network thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emberplus/Glow.h"

namespace ember {

// More signals than this in one matrix are not used (and logged once).
constexpr uint32_t kMaxMatrixSignals = 4096;
// Longer label texts are cut to this many bytes.
constexpr size_t kMaxLabelBytes = 256;

class EmberSessionListener {
 public:
  virtual ~EmberSessionListener() = default;
  // The matrix was read: its type and how many targets and sources it has.
  virtual void MatrixFound(const GlowPath& path, const std::string& identifier, int64_t type,
                           uint32_t targets, uint32_t sources) = 0;
  virtual void Label(bool target, uint32_t number, const std::string& text) = 0;
  // The provider reports the sources of `target` (none, one, or several on an N-to-N matrix).
  virtual void Connection(uint32_t target, const std::vector<uint32_t>& sources) = 0;
  // Something in what the provider sent was not used; the session goes on.
  virtual void Note(const std::string& line) = 0;
};

class EmberSession {
 public:
  // One step of a matrix path: a number, or an identifier.
  struct Step {
    bool numeric = false;
    uint32_t number = 0;
    std::string identifier;
  };
  // "1.2.3" (numbers) or "router/matrix" (identifiers from the root). False for an empty path, an
  // empty step or a number out of range.
  static bool ParsePath(const std::string& text, std::vector<Step>* steps);

  // `listener` is not owned; `send` gets each request's BER. `steps` from ParsePath.
  EmberSession(std::vector<Step> steps, EmberSessionListener* listener,
               std::function<void(const std::string&)> send);

  // Forgets what was read and asks the provider for the root's directory.
  void Start();
  // Takes one decoded message. False with `error` set when the walk cannot go on: the path names
  // no element, or an element that is not a matrix.
  bool Handle(const std::vector<GlowElement>& elements, std::string* error);
  // True once the matrix and its connections were read.
  bool Ready() const { return ready_; }
  const GlowPath& MatrixPath() const { return current_; }

  // Asks for `source` alone on `target`. False with `error` set when not ready or outside the
  // matrix.
  bool Connect(uint32_t target, uint32_t source, std::string* error);

 private:
  bool Walk(const GlowElement& element, std::string* error);
  void ReadMatrix(const GlowElement& element);
  void ReadLabels(const GlowElement& element);
  bool Under(const GlowPath& parent, const GlowPath& path) const;

  std::vector<Step> steps_;
  EmberSessionListener* listener_;
  std::function<void(const std::string&)> send_;

  size_t step_ = 0;     // steps resolved so far
  GlowPath current_;    // path of the last resolved step (the matrix once found)
  bool found_ = false;  // the matrix path is known
  bool ready_ = false;
  int64_t type_ = -1;
  uint32_t targets_ = 0, sources_ = 0;
  bool limitNoted_ = false;
  GlowPath labelBase_;  // empty until the matrix names its labels
  GlowPath labelTargets_, labelSources_;
};

}  // namespace ember
