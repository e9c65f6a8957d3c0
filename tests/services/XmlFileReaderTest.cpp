#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cstring>
#include <string>

#include "services/XmlFileReader.h"
#include "support/TestFolder.h"
#include "support/WxPrinters.h"

namespace {

// The tree as the loaders see it: node kinds, names, attributes in order, contents and lines.
// Texts are compared without the white space around them, which the loaders drop: the toolkit
// also drops the white-space pieces a text starts with (and counts its line from the first
// other piece), where ours keeps the text whole.
void Dump(const wxXmlNode* node, int depth, wxString* out) {
  for (; node; node = node->GetNext()) {
    const bool text = node->GetType() == wxXML_TEXT_NODE;
    *out += wxString(' ', depth * 2);
    *out += wxString::Format("%d %s @%d", static_cast<int>(node->GetType()), node->GetName(),
                             text ? 0 : node->GetLineNumber());
    for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext()) {
      *out += " " + a->GetName() + "=" + a->GetValue();
    }
    wxString content = node->GetContent();
    if (text) content.Trim(true).Trim(false);
    if (!content.empty()) *out += " [" + content + "]";
    *out += "\n";
    Dump(node->GetChildren(), depth + 1, out);
  }
}

wxString Dump(const wxXmlDocument& document) {
  wxString out;
  Dump(document.GetDocumentNode()->GetChildren(), 0, &out);
  return out;
}

// Whatever the toolkit's reading made of a document, ours makes the same: the loaders read
// both alike.
TEST(XmlFileReaderTest, BuildsTheTreeTheToolkitBuilds) {
  const std::string longText(3 * XmlFileReader::kBlockBytes, '7');
  const std::string cases[] = {
      "<a><b x=\"1\" y='2' z=\"&lt;&amp;\">text</b><b/></a>",
      "<?xml version=\"1.0\"?>\n<!-- before -->\n<Root>\n  <one>\n    1,\n    2\n  </one>\n"
      "  <two>a &amp; b<![CDATA[<raw>]]>c</two>\n  <!-- inside -->\n  <three>   </three>\n"
      "</Root>\n",
      "<a>\r\n<b>x\r\ny</b>\r\n</a>",
      "<a><b>" + longText + "</b></a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xe9t\xe9\">\xe0 la</a>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 5</a>",
  };
  for (const std::string& text : cases) {
    wxXmlDocument theirs;
    {
      wxLogNull quiet;
      wxMemoryInputStream stream(text.data(), text.size());
      ASSERT_TRUE(theirs.Load(stream)) << text.substr(0, 80);
    }
    wxXmlDocument ours;
    XmlReadError error;
    ASSERT_TRUE(XmlFileReader().Parse(text.data(), text.size(), "memory", &ours, &error))
        << error.Describe();
    EXPECT_EQ(Dump(ours), Dump(theirs)) << text.substr(0, 80);
    EXPECT_EQ(ours.GetFileEncoding().Lower(), theirs.GetFileEncoding().Lower());
  }
}

TEST(XmlFileReaderTest, RefusalsSayWhereAndWhy) {
  struct Case {
    const char* text;
    const char* described;
  };
  const Case cases[] = {
      {"", "f.xml:1:1: no element found"},
      {"<a>\n<b>\n</a>", "f.xml:3:3: mismatched tag"},
      {"<a x=\"1\" x=\"2\"/>", "f.xml:1:10: duplicate attribute"},
      {"<a>&nope;</a>", "f.xml:1:4: undefined entity"},
      {"<a/><b/>", "f.xml:1:5: junk after document element"},
  };
  for (const Case& c : cases) {
    wxXmlDocument document;
    XmlReadError error;
    EXPECT_FALSE(XmlFileReader().Parse(c.text, std::strlen(c.text), "f.xml", &document, &error));
    EXPECT_EQ(error.Describe(), c.described) << c.text;
    EXPECT_EQ(document.GetRoot(), nullptr) << "left as it was";
  }
}

TEST(XmlFileReaderTest, AFileLargerThanTheBoundIsRefused) {
  TestFolder folder;
  folder.Write("big.xml", "<a>" + wxString('x', 100) + "</a>");
  const wxString path = folder.Path() + "/big.xml";
  wxXmlDocument document;
  XmlReadError error;
  EXPECT_FALSE(XmlFileReader(64).Read(path, &document, &error));
  EXPECT_EQ(error.Describe(),
            path + ": the file has 107 bytes, more than the 64 a configuration file may have");
  EXPECT_TRUE(XmlFileReader(107).Read(path, &document, &error));
}

}  // namespace
