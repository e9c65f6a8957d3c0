/*
 * Decodes one BER message into a BerNode tree, reads typed values from its nodes, and encodes
 * tags, lengths and the nested field forms Glow writes. DecodeBer runs one Parser over the whole
 * buffer. Parse reads a tag and a length, then either copies primitive content or recurses once
 * per child. The depth passes down the recursion, and a TLV count is kept in the Parser across it.
 * The encoders build definite-length TLVs from the inside out, and the Context helpers wrap one
 * universal TLV in a constructed context tag.
 */
#include "emberplus/Ber.h"

namespace ember {

namespace {

// One Parser serves a single DecodeBer call, so its TLV count limits the whole message, not one
// branch.
class Parser {
 public:
  Parser(const uint8_t* data, std::string* error) : data_(data), error_(error) {}

  // Parses one TLV at `*pos` that must end by `end`.
  bool Parse(size_t* pos, size_t end, int depth, BerNode* node) {
    if (depth > kMaxBerDepth) return Fail("nested deeper than " + std::to_string(kMaxBerDepth));
    if (++nodes_ > kMaxBerNodes) return Fail("more than " + std::to_string(kMaxBerNodes) + " TLVs");
    const size_t start = *pos;
    if (!ReadTag(pos, end, node)) return false;
    // A universal tag 0 is the end-of-contents marker. The indefinite loop below consumes it as
    // two zero bytes before calling Parse, so meeting it here means it stands where a TLV was
    // expected.
    if (node->tag.cls == TagClass::kUniversal && node->tag.number == 0) {
      return Fail("unexpected end-of-contents at offset " + std::to_string(start));
    }
    bool indefinite = false;
    size_t length = 0;
    if (!ReadLength(pos, end, &indefinite, &length)) return false;
    if (indefinite) {
      if (!node->constructed) return Fail("indefinite length on a primitive");
      // An indefinite node has no length of its own, so its children are parsed against the outer
      // `end`. The loop stops at the first pair of zero bytes found where a child would begin.
      for (;;) {
        if (end - *pos < 2) return Fail("indefinite length without end-of-contents");
        if (data_[*pos] == 0 && data_[*pos + 1] == 0) {
          *pos += 2;
          return true;
        }
        node->children.emplace_back();
        if (!Parse(pos, end, depth + 1, &node->children.back())) return false;
      }
    }
    // Written as a subtraction so that a huge length cannot overflow `*pos + length`. `*pos <=
    // end` holds here because every read stops at `end`.
    if (length > end - *pos) {
      return Fail("length " + std::to_string(length) + " at offset " + std::to_string(start) +
                  " runs past the end");
    }
    const size_t contentEnd = *pos + length;
    if (!node->constructed) {
      node->content.assign(reinterpret_cast<const char*>(data_ + *pos), length);
      *pos = contentEnd;
      return true;
    }
    while (*pos < contentEnd) {
      node->children.emplace_back();
      if (!Parse(pos, contentEnd, depth + 1, &node->children.back())) return false;
    }
    return true;
  }

  // This writes only while the string is still empty, so the first reason recorded, usually the
  // innermost one, is what the caller sees. Enclosing Parse calls just return false.
  bool Fail(const std::string& reason) {
    if (error_ && error_->empty()) *error_ = reason;
    return false;
  }

 private:
  bool ReadTag(size_t* pos, size_t end, BerNode* node) {
    if (*pos >= end) return Fail("truncated tag");
    const uint8_t first = data_[(*pos)++];
    node->tag.cls = static_cast<TagClass>(first >> 6);
    node->constructed = (first & 0x20) != 0;
    uint32_t number = first & 0x1F;
    // High-tag-number form: base-128 digits, most significant first, with 0x80 set on every digit
    // but the last. For 1F 81 00 the loop reads 0x81 (number 1, more follows), then 0x00, giving
    // 128. At most four digits, 28 bits, are accepted.
    if (number == 0x1F) {
      number = 0;
      for (int count = 0;; ++count) {
        if (*pos >= end) return Fail("truncated tag");
        if (count == 4) return Fail("tag number too large");
        const uint8_t byte = data_[(*pos)++];
        number = (number << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) break;
      }
    }
    node->tag.number = number;
    return true;
  }

  bool ReadLength(size_t* pos, size_t end, bool* indefinite, size_t* length) {
    if (*pos >= end) return Fail("truncated length");
    const uint8_t first = data_[(*pos)++];
    // One byte below 0x80 is the length itself, and 0x80 alone means indefinite. Otherwise the low
    // seven bits count the big-endian length bytes, so 82 01 00 gives 256.
    if (first < 0x80) {
      *length = first;
      return true;
    }
    if (first == 0x80) {
      *indefinite = true;
      return true;
    }
    const size_t count = first & 0x7F;
    if (count > 4) return Fail("length of " + std::to_string(count) + " bytes");
    if (end - *pos < count) return Fail("truncated length");
    size_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | data_[(*pos)++];
    *length = value;
    return true;
  }

  const uint8_t* data_;
  std::string* error_;
  size_t nodes_ = 0;
};

}  // namespace

const BerNode* BerNode::Find(Tag wanted) const {
  for (const BerNode& child : children) {
    if (child.tag == wanted) return &child;
  }
  return nullptr;
}

bool DecodeBer(const uint8_t* data, size_t size, BerNode* out, std::string* error) {
  *out = BerNode();
  Parser parser(data, error);
  if (size > kMaxBerMessageBytes) {
    return parser.Fail("message of " + std::to_string(size) + " bytes is over the limit");
  }
  size_t pos = 0;
  if (!parser.Parse(&pos, size, 0, out)) return false;
  // Parse reads a single TLV, so any bytes left over make the buffer more than one message.
  if (pos != size) return parser.Fail(std::to_string(size - pos) + " bytes after the message");
  return true;
}

bool ReadInteger(const BerNode& node, int64_t* value) {
  if (node.constructed || node.content.empty() || node.content.size() > 8) return false;
  // Starts from all one bits when the first content byte is negative, so shifting the bytes in
  // sign-extends. For example, FF 7F gives ...FF7F, that is -129.
  uint64_t bits = static_cast<uint8_t>(node.content[0]) & 0x80 ? ~uint64_t{0} : 0;
  for (char c : node.content) bits = (bits << 8) | static_cast<uint8_t>(c);
  *value = static_cast<int64_t>(bits);
  return true;
}

bool ReadBoolean(const BerNode& node, bool* value) {
  if (node.constructed || node.content.size() != 1) return false;
  *value = node.content[0] != 0;
  return true;
}

bool ReadUtf8(const BerNode& node, std::string* value) {
  if (node.constructed) return false;
  *value = node.content;
  return true;
}

// Base-128 sub-identifiers with 0x80 marking more digits, so 81 00 gives {128}. A value past 32
// bits fails at once, and content ending on a continued byte fails. Empty content gives an empty
// list.
bool ReadRelativeOid(const BerNode& node, std::vector<uint32_t>* value) {
  if (node.constructed) return false;
  value->clear();
  uint64_t current = 0;
  bool open = false;
  for (char c : node.content) {
    const uint8_t byte = static_cast<uint8_t>(c);
    current = (current << 7) | (byte & 0x7F);
    if (current > 0xFFFFFFFFu) return false;
    open = (byte & 0x80) != 0;
    if (!open) {
      value->push_back(static_cast<uint32_t>(current));
      current = 0;
    }
  }
  return !open;
}

std::string EncodeTag(Tag tag, bool constructed) {
  std::string out;
  const uint8_t lead =
      static_cast<uint8_t>(static_cast<uint8_t>(tag.cls) << 6) | (constructed ? 0x20 : 0x00);
  if (tag.number < 0x1F) {
    out.push_back(static_cast<char>(lead | tag.number));
    return out;
  }
  out.push_back(static_cast<char>(lead | 0x1F));
  std::string digits;
  uint32_t number = tag.number;
  // Digits are prepended, so the first one made becomes the last byte and is the only one without
  // 0x80. For example, 200 becomes 81 48.
  do {
    digits.insert(digits.begin(), static_cast<char>((number & 0x7F) | (digits.empty() ? 0 : 0x80)));
    number >>= 7;
  } while (number);
  return out + digits;
}

std::string EncodeLength(size_t length) {
  std::string out;
  // The long form writes the length big-endian without leading zeros, so 300 becomes 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return out;
  }
  std::string bytes;
  while (length) {
    bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
    length >>= 8;
  }
  out.push_back(static_cast<char>(0x80 | bytes.size()));
  return out + bytes;
}

std::string EncodeTlv(Tag tag, bool constructed, const std::string& content) {
  return EncodeTag(tag, constructed) + EncodeLength(content.size()) + content;
}

std::string EncodeIntegerContent(int64_t value) {
  std::string out;
  // Drops leading bytes that only repeat the sign, as long as the next byte's top bit still shows
  // that sign. The result is the shortest two's complement. 128 stops at shift 8 because its low
  // byte 0x80 alone would read as negative, giving 00 80. -129 stops there too, giving FF 7F.
  for (int shift = 56; shift > 0; shift -= 8) {
    const int64_t rest = value >> shift;  // arithmetic shift keeps the sign
    const uint8_t next = static_cast<uint8_t>(value >> (shift - 8));
    const bool redundant = (rest == 0 && !(next & 0x80)) || (rest == -1 && (next & 0x80));
    if (!redundant) {
      for (int s = shift; s >= 0; s -= 8) out.push_back(static_cast<char>(value >> s));
      return out;
    }
  }
  // Every higher byte was redundant, so one byte holds the value: 0 gives 00 and -1 gives FF.
  out.push_back(static_cast<char>(value));
  return out;
}

std::string EncodeRelativeOidContent(const std::vector<uint32_t>& value) {
  std::string out;
  for (uint32_t number : value) {
    std::string digits;
    do {
      digits.insert(digits.begin(),
                    static_cast<char>((number & 0x7F) | (digits.empty() ? 0 : 0x80)));
      number >>= 7;
    } while (number);
    out += digits;
  }
  return out;
}

// ContextInteger(1, 5) gives A1 03 02 01 05: class bits 0x80, constructed 0x20 and tag 1, then the
// three-byte INTEGER inside.
std::string ContextInteger(uint32_t context, int64_t value) {
  return EncodeTlv(Context(context), true,
                   EncodeTlv(Universal(kInteger), false, EncodeIntegerContent(value)));
}

std::string ContextUtf8(uint32_t context, const std::string& value) {
  return EncodeTlv(Context(context), true, EncodeTlv(Universal(kUtf8String), false, value));
}

std::string ContextRelativeOid(uint32_t context, const std::vector<uint32_t>& value) {
  return EncodeTlv(Context(context), true,
                   EncodeTlv(Universal(kRelativeOid), false, EncodeRelativeOidContent(value)));
}

}  // namespace ember
