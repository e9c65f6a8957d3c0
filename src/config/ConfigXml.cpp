/*
 * Helpers that read wxWidgets XML nodes for the configuration loaders: element names match in any
 * letter case, attribute names exactly, and element text is trimmed. All the number readers skip
 * leading blanks and tabs and check a 64-bit running value against a limit after each digit.
 * ParseUnsigned and ParseSigned refuse a value past that limit or any trailing text, while
 * LeadingUnsigned keeps what it read.
 */
#include "config/ConfigXml.h"

#include <cstdint>
#include <cwctype>
#include <limits>

namespace {

bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }
bool IsDigit(wxUniChar c) { return c >= '0' && c <= '9'; }
bool IsXmlSpace(wxUniChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(const wxString& text) {
  size_t at = 0;
  while (at < text.length() && IsBlank(text[at])) ++at;
  return at;
}

// Reads digits from `at`; false when there are none or the value passes `limit`.
bool ReadDigits(const wxString& text, size_t* at, uint64_t limit, uint64_t* value) {
  const size_t start = *at;
  uint64_t result = 0;
  bool overflow = false;
  for (; *at < text.length() && IsDigit(text[*at]); ++*at) {
    result = result * 10 + static_cast<uint64_t>(text[*at].GetValue() - '0');
    if (result > limit) {
      overflow = true;
      // Clamping keeps the value at or below the limit, so the next multiply by ten cannot wrap 64
      // bits, while the remaining digits are still consumed.
      result = limit;
    }
  }
  *value = result;
  return *at > start && !overflow;
}

// Whether `text` is `name`, exactly or letter case aside (as wxString::IsSameAs compares).
bool IsSameName(const wxString& text, const char* name, bool matchCase) {
  const wxChar* at = text.wc_str();
  const wxChar* const end = at + text.length();
  for (; at != end && *name; ++at, ++name) {
    // Through unsigned char, so a byte above 127 in the name is not sign-extended into a negative
    // character.
    const wxChar wanted = static_cast<unsigned char>(*name);
    if (*at == wanted) continue;
    if (matchCase ||
        std::towlower(static_cast<wint_t>(*at)) != std::towlower(static_cast<wint_t>(wanted))) {
      return false;
    }
  }
  // Both must end together: "level" does not match "levels", nor the other way round.
  return at == end && !*name;
}

}  // namespace

bool ConfigXml::IsElement(const wxXmlNode* node, const wxString& name) {
  return node && node->GetType() == wxXML_ELEMENT_NODE && node->GetName().IsSameAs(name, false);
}

bool ConfigXml::IsElement(const wxXmlNode* node, const char* name) {
  return node && node->GetType() == wxXML_ELEMENT_NODE && IsSameName(node->GetName(), name, false);
}

const wxXmlNode* ConfigXml::FindChild(const wxXmlNode& parent, const wxString& name) {
  for (const wxXmlNode* child = parent.GetChildren(); child; child = child->GetNext()) {
    if (IsElement(child, name)) return child;
  }
  return nullptr;
}

const wxXmlNode* ConfigXml::FindChild(const wxXmlNode& parent, const char* name) {
  for (const wxXmlNode* child = parent.GetChildren(); child; child = child->GetNext()) {
    if (IsElement(child, name)) return child;
  }
  return nullptr;
}

bool ConfigXml::FindAttribute(const wxXmlNode& node, const char* name, wxString* value) {
  for (const wxXmlAttribute* attribute = node.GetAttributes(); attribute;
       attribute = attribute->GetNext()) {
    if (IsSameName(attribute->GetName(), name, true)) {
      *value = attribute->GetValue();
      return true;
    }
  }
  return false;
}

wxString ConfigXml::Attribute(const wxXmlNode& node, const char* name, const char* fallback) {
  wxString value;
  // The fallback is converted only when the attribute is absent; a present but empty attribute
  // yields the empty string, not the fallback.
  return FindAttribute(node, name, &value) ? value : wxString::FromAscii(fallback);
}

wxString ConfigXml::Text(const wxXmlNode& node) {
  // An element written over several lines carries the line breaks and indentation around
  // its text; only that white space is dropped.
  const wxString content = node.GetNodeContent();
  size_t first = 0;
  size_t end = content.length();
  while (first < end && IsXmlSpace(content[first])) ++first;
  while (end > first && IsXmlSpace(content[end - 1])) --end;
  // White space inside the text stays: "\n  A B \n" gives "A B".
  return content.Mid(first, end - first);
}

bool ConfigXml::ParseUnsigned(const wxString& text, unsigned* value) {
  const wxChar* begin = text.wc_str();
  return ParseUnsigned(begin, begin + text.length(), value);
}

bool ConfigXml::ParseUnsigned(const wxChar* begin, const wxChar* end, unsigned* value) {
  while (begin != end && IsBlank(*begin)) ++begin;
  // Empty or blank-only text is refused; so is a trailing blank, which fails the digit check.
  if (begin == end) return false;
  uint64_t number = 0;
  for (; begin != end; ++begin) {
    if (!IsDigit(*begin)) return false;
    number = number * 10 + static_cast<uint64_t>(*begin - '0');
    // Checked after every digit, so the value never exceeds 2^32 - 1 before the next multiply;
    // "4294967296" is refused.
    if (number > std::numeric_limits<uint32_t>::max()) return false;
  }
  *value = static_cast<unsigned>(number);
  return true;
}

bool ConfigXml::ParseSigned(const wxString& text, int* value) {
  size_t at = SkipBlanks(text);
  const bool negative = at < text.length() && text[at] == '-';
  if (negative) ++at;
  // The negative limit is one larger: "-2147483648" passes, "2147483648" fails. A digit must
  // follow the minus directly.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t number = 0;
  if (!ReadDigits(text, &at, limit, &number)) return false;
  if (at != text.length()) return false;
  *value = negative ? static_cast<int>(-static_cast<int64_t>(number)) : static_cast<int>(number);
  return true;
}

unsigned ConfigXml::LeadingUnsigned(const wxString& text) {
  size_t at = SkipBlanks(text);
  uint64_t number = 0;
  // The false result is ignored: "12abc" gives 12, text without digits gives 0, and "99999999999"
  // gives 4294967295, the clamped value.
  ReadDigits(text, &at, std::numeric_limits<uint32_t>::max(), &number);
  return static_cast<unsigned>(number);
}
