// Reading the device's XML configuration: element names are compared without regard to case,
// attribute names exactly; numbers are either required in full or taken from the leading digits.
//
// The names of the format are ASCII, and a load compares tens of thousands of them: the forms
// taking `const char*` compare such a name as it stands instead of making a string of it first
// (which costs more than the comparison).
#pragma once

#include <wx/string.h>
#include <wx/xml/xml.h>

class ConfigXml {
 public:
  // Whether `node` is an element named `name`, ignoring letter case.
  static bool IsElement(const wxXmlNode* node, const wxString& name);
  static bool IsElement(const wxXmlNode* node, const char* name);
  // The first child element of `parent` named `name` (any case), or null.
  static const wxXmlNode* FindChild(const wxXmlNode& parent, const wxString& name);
  static const wxXmlNode* FindChild(const wxXmlNode& parent, const char* name);
  // The value of the first attribute named exactly `name`, or `fallback` when there is none.
  static wxString Attribute(const wxXmlNode& node, const char* name, const char* fallback = "");
  // Whether the element has an attribute named exactly `name`; its value goes to `value`.
  static bool FindAttribute(const wxXmlNode& node, const char* name, wxString* value);
  // The text content of an element without the white space (blanks, tabs, line breaks) before
  // and after it ("" when it has none).
  static wxString Text(const wxXmlNode& node);

  // A whole unsigned decimal number: leading blanks, digits, nothing after, within 32 bits.
  static bool ParseUnsigned(const wxString& text, unsigned* value);
  // The same for the characters from `begin` up to `end`.
  static bool ParseUnsigned(const wxChar* begin, const wxChar* end, unsigned* value);
  // The same with an optional minus sign, within a signed 32-bit integer.
  static bool ParseSigned(const wxString& text, int* value);
  // The number the text starts with (after blanks); 0 without one, the largest value on overflow.
  static unsigned LeadingUnsigned(const wxString& text);
};
