// BER as Ember+ uses it: tags of any class and number, definite and indefinite lengths, and the
// few universal types that Glow carries (integers, booleans, UTF-8 strings, relative OIDs).
//
// Decoding reads a whole message into a tree of TLVs first, so the Glow layer walks a structure
// that is already known to be well-formed and bounded: the input size, the nesting depth and the
// number of TLVs are limited, and every length is checked against what is left. Nothing here
// throws; a refused input gives false and a one-line reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ember {

constexpr size_t kMaxBerMessageBytes = 4 * 1024 * 1024;
constexpr int kMaxBerDepth = 64;
constexpr size_t kMaxBerNodes = 200000;

enum class TagClass : uint8_t { kUniversal = 0, kApplication = 1, kContext = 2, kPrivate = 3 };

struct Tag {
  TagClass cls = TagClass::kUniversal;
  uint32_t number = 0;
  bool operator==(const Tag& other) const { return cls == other.cls && number == other.number; }
  bool operator!=(const Tag& other) const { return !(*this == other); }
};

inline Tag Universal(uint32_t number) { return {TagClass::kUniversal, number}; }
inline Tag Application(uint32_t number) { return {TagClass::kApplication, number}; }
inline Tag Context(uint32_t number) { return {TagClass::kContext, number}; }

// Universal type numbers used by Glow.
enum UniversalType : uint32_t {
  kBoolean = 1,
  kInteger = 2,
  kOctetString = 4,
  kNull = 5,
  kReal = 9,
  kUtf8String = 12,
  kRelativeOid = 13,
  kSequence = 16,
  kSet = 17,
};

// One decoded TLV. Primitive TLVs keep their content bytes; constructed ones their children.
struct BerNode {
  Tag tag;
  bool constructed = false;
  std::string content;            // primitive only
  std::vector<BerNode> children;  // constructed only

  // The first child with `tag`, or null.
  const BerNode* Find(Tag tag) const;
};

// Decodes exactly one TLV that spans all of `data`. False with `error` set on malformed input:
// truncated tag or length, a length past the end, lengths of more than four bytes, an indefinite
// length on a primitive, missing end-of-contents, trailing bytes, too deep, too many TLVs.
bool DecodeBer(const uint8_t* data, size_t size, BerNode* out, std::string* error);

// Content readers; false when the node is not a primitive of a fitting size.
bool ReadInteger(const BerNode& node, int64_t* value);
bool ReadBoolean(const BerNode& node, bool* value);
bool ReadUtf8(const BerNode& node, std::string* value);
// A relative OID as its sub-identifiers (each at most 2^32 - 1).
bool ReadRelativeOid(const BerNode& node, std::vector<uint32_t>* value);

// Encoding: definite lengths, shortest forms.
std::string EncodeTag(Tag tag, bool constructed);
std::string EncodeLength(size_t length);
std::string EncodeTlv(Tag tag, bool constructed, const std::string& content);
std::string EncodeIntegerContent(int64_t value);
std::string EncodeRelativeOidContent(const std::vector<uint32_t>& value);
// [tag] constructed, wrapping one universal TLV: how Glow writes every field.
std::string ContextInteger(uint32_t context, int64_t value);
std::string ContextUtf8(uint32_t context, const std::string& value);
std::string ContextRelativeOid(uint32_t context, const std::vector<uint32_t>& value);

}  // namespace ember
