/*
 * Drives one Ember+ session in two phases through Handle. While found_ is false, each reply is
 * searched for the direct child of current_ that matches steps_[step_]; every resolved node
 * triggers a GetDirectory on it. Once the matrix is resolved, the session asks for the matrix's
 * directory and subscribes. After that, the matrix element updates the size and connections, and
 * any other element feeds label discovery. Label discovery runs in a chain: the label base path,
 * then its targets and sources nodes, then their string parameters. Start clears every piece of
 * state except limitNoted_.
 */
#include "emberplus/EmberSession.h"

#include <algorithm>

namespace ember {

namespace {

bool IsNumber(const std::string& text) {
  // An empty string is not a number.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string StepText(const EmberSession::Step& step) {
  return step.numeric ? std::to_string(step.number) : "'" + step.identifier + "'";
}

}  // namespace

bool EmberSession::ParsePath(const std::string& text, std::vector<Step>* steps) {
  steps->clear();
  // The numeric form is chosen only when the text has no '/' and holds nothing but digits and
  // dots. So "1.2.3" gives three numbers, while "a.b" gives one identifier step "a.b".
  const bool numeric = text.find('/') == std::string::npos &&
                       text.find_first_not_of("0123456789.") == std::string::npos;
  const char separator = numeric ? '.' : '/';
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // With npos the substring runs to the end of the text.
    const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    // A leading, trailing or doubled separator, such as "1..2" or "a/", gives an empty step and
    // fails.
    if (part.empty()) return false;
    Step step;
    if (numeric) {
      // The length cap keeps stoull within range. A ten-digit step such as "4294967296" still
      // parses and is then rejected by the check below.
      if (!IsNumber(part) || part.size() > 10) return false;
      const unsigned long long number = std::stoull(part);
      if (number > 0xFFFFFFFFull) return false;
      step.numeric = true;
      step.number = static_cast<uint32_t>(number);
    } else {
      step.identifier = part;
    }
    steps->push_back(step);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return !steps->empty();
}

EmberSession::EmberSession(std::vector<Step> steps, EmberSessionListener* listener,
                           std::function<void(const std::string&)> send)
    : steps_(std::move(steps)), listener_(listener), send_(std::move(send)) {}

void EmberSession::Start() {
  step_ = 0;
  // Clearing everything lets a reconnection read the tree again from the root.
  current_.clear();
  found_ = ready_ = false;
  type_ = -1;
  targets_ = sources_ = 0;
  labelBase_.clear();
  labelTargets_.clear();
  labelSources_.clear();
  // An empty path addresses the command to the root.
  send_(EncodeCommand({}, GlowElement::Kind::kNode, kCommandGetDirectory));
}

bool EmberSession::Under(const GlowPath& parent, const GlowPath& path) const {
  return path.size() == parent.size() + 1 && std::equal(parent.begin(), parent.end(), path.begin());
}

bool EmberSession::Handle(const std::vector<GlowElement>& elements, std::string* error) {
  if (steps_.empty()) {
    *error = "no matrix path";
    return false;
  }
  // Walk phase: the message is searched only for children of the last resolved step.
  if (!found_) {
    // A reply that lists the children of the last resolved step must hold the next step.
    const Step& wanted = steps_[step_];
    bool sawChildren = false;
    const GlowElement* match = nullptr;
    for (const GlowElement& element : elements) {
      if (!Under(current_, element.path)) continue;
      sawChildren = true;
      const bool matches = wanted.numeric
                               ? element.path.back() == wanted.number
                               : element.hasIdentifier && element.identifier == wanted.identifier;
      if (matches) {
        match = &element;
        break;
      }
    }
    if (!match) {
      // A message with no child of current_, such as an unrelated reply, is ignored and the walk
      // keeps waiting. A message that lists children without the wanted one ends the walk.
      if (!sawChildren) return true;
      *error = "no element " + StepText(wanted) + " under " +
               (current_.empty() ? std::string("the root") : PathText(current_));
      return false;
    }
    current_ = match->path;
    ++step_;
    const bool last = step_ == steps_.size();
    if (last && match->kind != GlowElement::Kind::kMatrix) {
      *error = PathText(current_) + " is not a matrix";
      return false;
    }
    if (!last && match->kind != GlowElement::Kind::kNode) {
      *error = PathText(current_) + " is not a node";
      return false;
    }
    // An intermediate node: its directory is requested, and the next reply resolves the following
    // step.
    if (!last) {
      send_(EncodeCommand(current_, GlowElement::Kind::kNode, kCommandGetDirectory));
      return true;
    }
    // ready_ stays false here. It is set only when the matrix element itself comes back after the
    // GetDirectory below, while Subscribe makes the provider push later changes.
    found_ = true;
    ReadMatrix(*match);
    send_(EncodeCommand(current_, GlowElement::Kind::kMatrix, kCommandGetDirectory));
    send_(EncodeCommand(current_, GlowElement::Kind::kMatrix, kCommandSubscribe));
    return true;
  }
  for (const GlowElement& element : elements) {
    // Follow phase: the matrix at current_ is reread, and every other element is offered to label
    // discovery.
    if (element.kind == GlowElement::Kind::kMatrix && element.path == current_) {
      ReadMatrix(element);
      ready_ = true;
    } else {
      ReadLabels(element);
    }
  }
  return true;
}

void EmberSession::ReadMatrix(const GlowElement& matrix) {
  // A negative type means absent, so the previous type is kept.
  if (matrix.matrixType >= 0) type_ = matrix.matrixType;
  int64_t targets = -1, sources = -1;
  // A non-linear matrix lists its signals; a linear one gives counts.
  if (matrix.hasTargets && !matrix.targets.empty()) {
    // Signal numbers may have gaps, so the size is the highest number plus one: targets {0, 5, 7}
    // give 8.
    targets = *std::max_element(matrix.targets.begin(), matrix.targets.end()) + 1;
  } else if (matrix.targetCount >= 0) {
    targets = matrix.targetCount;
  }
  if (matrix.hasSources && !matrix.sources.empty()) {
    sources = *std::max_element(matrix.sources.begin(), matrix.sources.end()) + 1;
  } else if (matrix.sourceCount >= 0) {
    sources = matrix.sourceCount;
  }
  if (targets >= 0 || sources >= 0) {
    // A negative count keeps the known value. A count above kMaxMatrixSignals is clamped, and the
    // note is given once, since limitNoted_ survives Start.
    const auto limit = [this](int64_t count, uint32_t known, const char* what) -> uint32_t {
      if (count < 0) return known;
      if (count > kMaxMatrixSignals) {
        if (!limitNoted_) {
          limitNoted_ = true;
          listener_->Note("matrix has " + std::to_string(count) + " " + what + "; only the first " +
                          std::to_string(kMaxMatrixSignals) + " are used");
        }
        return kMaxMatrixSignals;
      }
      return static_cast<uint32_t>(count);
    };
    // Example: a target count of 5000 becomes 4096 with one note, while an absent source count
    // keeps sources_ unchanged.
    targets_ = limit(targets, targets_, "targets");
    sources_ = limit(sources, sources_, "sources");
    // Reported every time either count is present, not only once per session.
    listener_->MatrixFound(current_, matrix.identifier, type_, targets_, sources_);
  }
  // The base path is taken from the first label only, and only once per Start.
  if (labelBase_.empty() && !matrix.labels.empty() && !matrix.labels[0].basePath.empty()) {
    labelBase_ = matrix.labels[0].basePath;
    send_(EncodeCommand(labelBase_, GlowElement::Kind::kNode, kCommandGetDirectory));
  }
  for (const GlowConnection& connection : matrix.connections) {
    // A pending connection is not made yet; its outcome is reported later.
    if (connection.disposition == kPending) continue;
    // Checked against targets_ as just updated, so connections arriving with a new size use that
    // size.
    if (connection.target < 0 || connection.target >= targets_) {
      listener_->Note("connection of target " + std::to_string(connection.target) +
                      " outside the matrix ignored");
      continue;
    }
    std::vector<uint32_t> sources;
    for (uint32_t source : connection.sources) {
      // Out-of-range sources are dropped and the rest is still reported: with 16 sources, {1,
      // 9000} is reported as {1}.
      if (source < sources_) sources.push_back(source);
    }
    if (sources.size() != connection.sources.size()) {
      listener_->Note("connection of target " + std::to_string(connection.target) +
                      " names a source outside the matrix");
    }
    listener_->Connection(static_cast<uint32_t>(connection.target), sources);
  }
}

void EmberSession::ReadLabels(const GlowElement& element) {
  // Nothing counts as a label until the matrix has named its label base.
  if (labelBase_.empty()) return;
  if (Under(labelBase_, element.path) && element.kind == GlowElement::Kind::kNode) {
    // A node is recognised by its identifier "targets" or "sources", or, without an identifier, by
    // its number 1 or 2.
    const bool targets =
        element.hasIdentifier ? element.identifier == "targets" : element.path.back() == 1;
    const bool sources =
        element.hasIdentifier ? element.identifier == "sources" : element.path.back() == 2;
    GlowPath* slot = targets ? &labelTargets_ : sources ? &labelSources_ : nullptr;
    // Only the first matching node is kept, so its directory is requested once.
    if (slot && slot->empty()) {
      *slot = element.path;
      send_(EncodeCommand(element.path, GlowElement::Kind::kNode, kCommandGetDirectory));
    }
    return;
  }
  // Label texts are string parameters directly under the targets or sources node.
  if (element.kind != GlowElement::Kind::kParameter || !element.hasString) return;
  const bool target = !labelTargets_.empty() && Under(labelTargets_, element.path);
  const bool source = !labelSources_.empty() && Under(labelSources_, element.path);
  if (!target && !source) return;
  const uint32_t number = element.path.back();
  // Labels beyond the matrix's current size are dropped.
  if (number >= (target ? targets_ : sources_)) return;
  std::string text = element.stringValue;
  if (text.size() > kMaxLabelBytes) {
    // Cut at a character boundary.
    size_t cut = kMaxLabelBytes;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  listener_->Label(target, number, text);
}

bool EmberSession::Connect(uint32_t target, uint32_t source, std::string* error) {
  if (!ready_) {
    *error = "the matrix is not read yet";
    return false;
  }
  if (target >= targets_ || source >= sources_) {
    *error = "outside the matrix (" + std::to_string(targets_) + " targets, " +
             std::to_string(sources_) + " sources)";
    return false;
  }
  // An absolute operation with a single source asks that `source` be the target's only source.
  send_(EncodeConnection(current_, target, {source}, kOperationAbsolute));
  return true;
}

}  // namespace ember
