/*
 * Translates between BER and Glow elements. Decoder walks a decoded BER tree from the Root. Each
 * Node, Parameter or Matrix it meets is appended to out_ before its children, so the output is in
 * pre-order. Unqualified elements get their parent's path plus their own number, while qualified
 * ones carry a full path. Fail keeps only the first reason, and DecodeGlow clears the output on
 * any failure. The encoders wrap each request in a Root holding a root element collection. A
 * request to a path is sent as a qualified element whose children or connections carry the
 * command.
 */
#include "emberplus/Glow.h"

#include "emberplus/Ber.h"

namespace ember {

namespace {

// Application tags of Glow.
enum AppTag : uint32_t {
  kRoot = 0,
  kParameter = 1,
  kCommand = 2,
  kNode = 3,
  kElementCollection = 4,
  kStreamCollection = 6,
  kQualifiedParameter = 9,
  kQualifiedNode = 10,
  kRootElementCollection = 11,
  kMatrix = 13,
  kTarget = 14,
  kSource = 15,
  kConnection = 16,
  kQualifiedMatrix = 17,
  kLabel = 18,
  kFunction = 19,
  kQualifiedFunction = 20,
  kInvocationResult = 23,
  kTemplate = 24,
  kQualifiedTemplate = 25,
};

class Decoder {
 public:
  Decoder(std::vector<GlowElement>* out, std::string* error) : out_(out), error_(error) {}

  bool Root(const BerNode& root) {
    // Both a Root wrapping one choice and a bare root element collection are accepted.
    if (root.tag == Application(kRoot)) {
      if (!root.constructed || root.children.size() != 1) return Fail("Root must hold one choice");
      const BerNode& choice = root.children[0];
      if (choice.tag == Application(kRootElementCollection)) return RootCollection(choice);
      // Stream collections and invocation results carry nothing this reader uses; they are
      // accepted and yield no elements.
      if (choice.tag == Application(kStreamCollection) ||
          choice.tag == Application(kInvocationResult)) {
        return true;
      }
      return Fail("unknown Root choice " + TagText(choice.tag));
    }
    if (root.tag == Application(kRootElementCollection)) return RootCollection(root);
    return Fail("message is not a Glow Root but " + TagText(root.tag));
  }

  bool Fail(const std::string& reason) {
    // Only the first reason is kept, so the innermost failure survives while false propagates up
    // through the callers.
    if (error_->empty()) *error_ = reason;
    return false;
  }

 private:
  static std::string TagText(const Tag& tag) {
    static const char* classes[] = {"UNIVERSAL", "APPLICATION", "CONTEXT", "PRIVATE"};
    return std::string("[") + classes[static_cast<int>(tag.cls)] + " " +
           std::to_string(tag.number) + "]";
  }

  bool RootCollection(const BerNode& collection) {
    for (const BerNode& entry : collection.children) {
      // Every entry must be an explicit [0] holding exactly one element.
      if (entry.tag != Context(0) || entry.children.size() != 1) {
        return Fail("root element collection entry " + TagText(entry.tag) + " is not [0]");
      }
      // A null parent makes top-level paths start empty, so an unqualified top element numbered 4
      // gets path {4}.
      if (!Element(entry.children[0], nullptr)) return false;
    }
    return true;
  }

  // The one TLV inside an explicit [n], or null when the field is absent.
  const BerNode* Field(const BerNode& parent, uint32_t n, bool* bad) {
    const BerNode* field = parent.Find(Context(n));
    if (!field) return nullptr;
    // `bad` separates a malformed field from an absent one, since both return null.
    if (field->children.size() != 1) {
      *bad = true;
      Fail("field [" + std::to_string(n) + "] must hold exactly one value");
      return nullptr;
    }
    return &field->children[0];
  }

  bool IntegerField(const BerNode& parent, uint32_t n, int64_t* value, const char* what) {
    bool bad = false;
    const BerNode* field = Field(parent, n, &bad);
    if (bad) return false;
    // An absent field leaves *value untouched, so callers preset a default such as -1.
    if (!field) return true;
    if (field->tag != Universal(kInteger) || !ReadInteger(*field, value)) {
      return Fail(std::string(what) + " is not an integer");
    }
    return true;
  }

  bool StringField(const BerNode& parent, uint32_t n, bool* has, std::string* value,
                   const char* what) {
    bool bad = false;
    const BerNode* field = Field(parent, n, &bad);
    if (bad) return false;
    if (!field) return true;
    if (field->tag != Universal(kUtf8String) || !ReadUtf8(*field, value)) {
      return Fail(std::string(what) + " is not a UTF-8 string");
    }
    *has = true;
    return true;
  }

  bool OidField(const BerNode& parent, uint32_t n, bool* has, GlowPath* value, const char* what) {
    bool bad = false;
    const BerNode* field = Field(parent, n, &bad);
    if (bad) return false;
    if (!field) return true;
    if (field->tag != Universal(kRelativeOid) || !ReadRelativeOid(*field, value)) {
      return Fail(std::string(what) + " is not a relative OID");
    }
    *has = true;
    return true;
  }

  // The SET inside a contents field [1], or null when absent.
  bool Contents(const BerNode& element, const BerNode** set) {
    bool bad = false;
    *set = Field(element, 1, &bad);
    if (bad) return false;
    // A SEQUENCE is accepted as well as a SET.
    if (*set && (*set)->tag != Universal(kSet) && (*set)->tag != Universal(kSequence)) {
      return Fail("contents are not a SET");
    }
    return true;
  }

  // A SEQUENCE OF [0] X inside field [n]: calls `each` with every X.
  template <typename Each>
  bool Collection(const BerNode& parent, uint32_t n, bool* has, const char* what, Each each) {
    bool bad = false;
    const BerNode* field = Field(parent, n, &bad);
    if (bad) return false;
    if (!field) return true;
    if (field->tag != Universal(kSequence) || !field->constructed) {
      return Fail(std::string(what) + " are not a SEQUENCE");
    }
    *has = true;
    for (const BerNode& entry : field->children) {
      if (entry.tag != Context(0) || entry.children.size() != 1) {
        return Fail(std::string(what) + " entry is not [0]");
      }
      // Iteration stops at the first entry whose callback fails.
      if (!each(entry.children[0])) return false;
    }
    return true;
  }

  bool Element(const BerNode& node, const GlowPath* parent) {
    if (!node.constructed) return Fail("element " + TagText(node.tag) + " is not constructed");
    if (node.tag.cls != TagClass::kApplication) {
      return Fail("element " + TagText(node.tag) + " is not a Glow element");
    }
    GlowElement element;
    bool qualified = false;
    // Only the application number selects the kind; qualified variants differ only in how the path
    // is given.
    switch (node.tag.number) {
      case kNode:
        element.kind = GlowElement::Kind::kNode;
        break;
      case kParameter:
        element.kind = GlowElement::Kind::kParameter;
        break;
      case kMatrix:
        element.kind = GlowElement::Kind::kMatrix;
        break;
      case kQualifiedNode:
        element.kind = GlowElement::Kind::kNode;
        qualified = true;
        break;
      case kQualifiedParameter:
        element.kind = GlowElement::Kind::kParameter;
        qualified = true;
        break;
      case kQualifiedMatrix:
        element.kind = GlowElement::Kind::kMatrix;
        qualified = true;
        break;
      case kCommand:
      case kFunction:
      case kQualifiedFunction:
      case kTemplate:
      case kQualifiedTemplate:
        // Commands, functions and templates are skipped with success, so the rest of their
        // collection is still read.
        return true;
      default:
        return Fail("unknown element " + TagText(node.tag));
    }
    if (qualified) {
      bool has = false;
      if (!OidField(node, 0, &has, &element.path, "path")) return false;
      if (!has) return Fail("qualified element without a path");
    } else {
      int64_t number = -1;
      if (!IntegerField(node, 0, &number, "element number")) return false;
      // An absent number stays -1 and fails here, as does any number beyond 32 bits.
      if (number < 0 || number > 0xFFFFFFFFll) return Fail("element without a valid number");
      // Example: parent {1, 2} with number 3 gives path {1, 2, 3}.
      if (parent) element.path = *parent;
      element.path.push_back(static_cast<uint32_t>(number));
    }

    const BerNode* contents = nullptr;
    if (!Contents(node, &contents)) return false;
    if (contents && !ReadContents(*contents, &element)) return false;
    // Targets, sources and connections are fields of the matrix element itself, not of its
    // contents.
    if (element.kind == GlowElement::Kind::kMatrix && !ReadMatrixSignals(node, &element)) {
      return false;
    }

    bool bad = false;
    const BerNode* children = Field(node, 2, &bad);
    if (bad) return false;
    if (children && children->tag != Application(kElementCollection)) {
      return Fail("children are not an element collection");
    }
    element.hasChildren = children != nullptr;
    // The path is copied because `element` is moved into out_ on the next line, and the children
    // need it as their parent.
    const GlowPath path = element.path;
    out_->push_back(std::move(element));
    if (!children) return true;
    for (const BerNode& entry : children->children) {
      if (entry.tag != Context(0) || entry.children.size() != 1) {
        return Fail("element collection entry is not [0]");
      }
      if (!Element(entry.children[0], &path)) return false;
    }
    return true;
  }

  bool ReadContents(const BerNode& set, GlowElement* element) {
    if (!StringField(set, 0, &element->hasIdentifier, &element->identifier, "identifier")) {
      return false;
    }
    if (element->kind == GlowElement::Kind::kParameter) {
      bool bad = false;
      const BerNode* value = Field(set, 2, &bad);
      if (bad) return false;
      // A non-string value is ignored and leaves hasString false.
      if (value && value->tag == Universal(kUtf8String)) {
        if (!ReadUtf8(*value, &element->stringValue)) return Fail("value is malformed");
        element->hasString = true;
      }
      return true;
    }
    if (element->kind != GlowElement::Kind::kMatrix) return true;
    // Any field left absent keeps the GlowElement default.
    if (!IntegerField(set, 2, &element->matrixType, "matrix type") ||
        !IntegerField(set, 3, &element->addressingMode, "addressing mode") ||
        !IntegerField(set, 4, &element->targetCount, "target count") ||
        !IntegerField(set, 5, &element->sourceCount, "source count")) {
      return false;
    }
    bool hasLabels = false;
    // Labels sit in field [10] of the contents; each needs a base path.
    return Collection(set, 10, &hasLabels, "labels", [&](const BerNode& label) {
      if (label.tag != Application(kLabel)) return Fail("label is not a Label");
      GlowLabel entry;
      bool hasPath = false, hasDescription = false;
      if (!OidField(label, 0, &hasPath, &entry.basePath, "label base path") ||
          !StringField(label, 1, &hasDescription, &entry.description, "label description")) {
        return false;
      }
      if (!hasPath) return Fail("label without a base path");
      element->labels.push_back(std::move(entry));
      return true;
    });
  }

  bool ReadSignal(const BerNode& signal, uint32_t tag, std::vector<int64_t>* into) {
    if (signal.tag != Application(tag)) return Fail("signal " + TagText(signal.tag) + " misplaced");
    int64_t number = -1;
    if (!IntegerField(signal, 0, &number, "signal number")) return false;
    // IntegerField accepts an absent field, so presence is checked separately.
    if (!signal.Find(Context(0))) return Fail("signal without a number");
    into->push_back(number);
    return true;
  }

  bool ReadMatrixSignals(const BerNode& node, GlowElement* element) {
    if (!Collection(node, 3, &element->hasTargets, "targets", [&](const BerNode& signal) {
          return ReadSignal(signal, kTarget, &element->targets);
        })) {
      return false;
    }
    if (!Collection(node, 4, &element->hasSources, "sources", [&](const BerNode& signal) {
          return ReadSignal(signal, kSource, &element->sources);
        })) {
      return false;
    }
    bool hasConnections = false;
    return Collection(node, 5, &hasConnections, "connections", [&](const BerNode& connection) {
      if (connection.tag != Application(kConnection)) return Fail("connection is not a Connection");
      GlowConnection entry;
      entry.target = -1;
      if (!IntegerField(connection, 0, &entry.target, "connection target")) return false;
      // As with signals, the target must be present, not just well-formed.
      if (!connection.Find(Context(0))) return Fail("connection without a target");
      if (!OidField(connection, 1, &entry.hasSources, &entry.sources, "connection sources") ||
          !IntegerField(connection, 2, &entry.operation, "connection operation") ||
          !IntegerField(connection, 3, &entry.disposition, "connection disposition")) {
        return false;
      }
      element->connections.push_back(std::move(entry));
      return true;
    });
  }

  std::vector<GlowElement>* out_;
  std::string* error_;
};

std::string Wrap(uint32_t context, const std::string& tlv) {
  // An explicit context tag: a constructed [n] around an already encoded TLV.
  return EncodeTlv(Context(context), true, tlv);
}

// Root { RootElementCollection { [0] element } }
std::string RootWith(const std::string& element) {
  return EncodeTlv(Application(kRoot), true,
                   EncodeTlv(Application(kRootElementCollection), true, Wrap(0, element)));
}

uint32_t QualifiedTag(GlowElement::Kind kind) {
  switch (kind) {
    case GlowElement::Kind::kMatrix:
      return kQualifiedMatrix;
    case GlowElement::Kind::kParameter:
      return kQualifiedParameter;
    case GlowElement::Kind::kNode:
      break;
  }
  // Node, and any other kind, is sent as a qualified node.
  return kQualifiedNode;
}

}  // namespace

bool DecodeGlow(const std::string& ber, std::vector<GlowElement>* elements, std::string* error) {
  elements->clear();
  error->clear();
  BerNode root;
  if (!DecodeBer(reinterpret_cast<const uint8_t*>(ber.data()), ber.size(), &root, error)) {
    *error = "BER: " + *error;
    return false;
  }
  Decoder decoder(elements, error);
  if (!decoder.Root(root)) {
    // Elements decoded before the failure are dropped, so a refused message yields nothing.
    elements->clear();
    *error = "Glow: " + *error;
    return false;
  }
  return true;
}

std::string EncodeCommand(const GlowPath& path, GlowElement::Kind kind, int64_t command) {
  // The command number goes in [0]; only GetDirectory adds field [1].
  std::string body = ContextInteger(0, command);
  // GetDirectory asks for every field.
  if (command == kCommandGetDirectory) body += ContextInteger(1, -1);
  const std::string tlv = EncodeTlv(Application(kCommand), true, body);
  // With an empty path, the command stands alone in the root collection.
  if (path.empty()) return RootWith(tlv);
  // Otherwise, the command is a child [2] of a qualified element whose path [0] names the
  // addressee.
  const std::string children = EncodeTlv(Application(kElementCollection), true, Wrap(0, tlv));
  return RootWith(EncodeTlv(Application(QualifiedTag(kind)), true,
                            ContextRelativeOid(0, path) + Wrap(2, children)));
}

std::string EncodeConnection(const GlowPath& path, int64_t target,
                             const std::vector<uint32_t>& sources, int64_t operation) {
  // The request carries target [0], sources as a relative OID [1] and the operation [2], with no
  // disposition.
  const std::string connection = EncodeTlv(
      Application(kConnection), true,
      ContextInteger(0, target) + ContextRelativeOid(1, sources) + ContextInteger(2, operation));
  const std::string collection = EncodeTlv(Universal(kSequence), true, Wrap(0, connection));
  // It is sent as the connections field [5] of the qualified matrix at `path`.
  return RootWith(EncodeTlv(Application(kQualifiedMatrix), true,
                            ContextRelativeOid(0, path) + Wrap(5, collection)));
}

std::string PathText(const GlowPath& path) {
  std::string text;
  for (uint32_t number : path) {
    // Example: {1, 2, 3} gives "1.2.3", and an empty path gives an empty string.
    if (!text.empty()) text += '.';
    text += std::to_string(number);
  }
  return text;
}

}  // namespace ember
