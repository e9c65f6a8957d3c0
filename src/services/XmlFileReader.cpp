/*
 * Reads XML with expat into a wxXmlDocument under a size bound. Read opens a file, refuses
 * directories and files over maxBytes_, then feeds blocks of kBlockBytes to a TreeBuilder; Parse
 * does the same over a memory buffer. TreeBuilder's static callbacks keep a stack of open elements
 * and merge adjacent character data into one text node, dropping text that is only white space.
 * The tree reaches the document only in Finish, after the last block parses. Both readers check
 * stopCheck_ before each block and describe failures through an XmlReadError holding the file,
 * line, column and reason.
 */
#include "services/XmlFileReader.h"

#include <expat.h>
#include <sys/stat.h>
#include <wx/strconv.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

wxString FromUtf8(const char* text, size_t length) { return wxString::FromUTF8(text, length); }
wxString FromUtf8(const char* text) { return wxString::FromUTF8(text); }

bool IsWhiteSpace(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Encodings expat does not know itself (windows-1252, ISO-8859-15, ...): one byte a character,
// mapped through the system's converter, as the toolkit does.
int OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  // The name comes from the document's declaration; if the system has no converter for it, expat
  // stops with an error.
  wxCSConv converter(FromUtf8(name));
  if (!converter.IsOk()) return XML_STATUS_ERROR;
  for (int byte = 0; byte < 256; ++byte) {
    const char in[2] = {static_cast<char>(byte), '\0'};
    wchar_t out[2] = {0, 0};
    // Each byte is converted on its own; a byte that does not give exactly one wide character maps
    // to -1, which expat treats as a malformed byte.
    info->map[byte] = converter.MB2WC(out, in, 2) == 1 ? static_cast<int>(out[0]) : -1;
  }
  // Byte 0 maps to character 0 whatever the converter returned. With no convert callback, expat
  // uses only this one-byte map.
  info->map[0] = 0;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Builds the tree as the parser reports it. Each open element keeps its last child, so a new
// child is linked in constant time.
class TreeBuilder {
 public:
  explicit TreeBuilder(wxXmlDocument* document) : document_(document) {
    // A null encoding lets expat detect it from the declaration or byte order mark.
    parser_ = XML_ParserCreate(nullptr);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
    XML_SetCharacterDataHandler(parser_, &TreeBuilder::OnText);
    XML_SetCdataSectionHandler(parser_, &TreeBuilder::OnCdataStart, &TreeBuilder::OnCdataEnd);
    XML_SetCommentHandler(parser_, &TreeBuilder::OnComment);
    XML_SetXmlDeclHandler(parser_, &TreeBuilder::OnDeclaration);
    XML_SetUnknownEncodingHandler(parser_, &OnUnknownEncoding, nullptr);
    auto node = std::make_unique<wxXmlNode>(wxXML_DOCUMENT_NODE, wxString());
    // The document node is the bottom of the stack, so top-level elements and comments are
    // appended to it; documentNode_ owns it until Finish.
    open_.push_back({node.get(), nullptr});
    documentNode_ = std::move(node);
  }
  ~TreeBuilder() { XML_ParserFree(parser_); }

  // False with `error` set (its file left to the caller) when the text is refused.
  bool Feed(const char* data, size_t size, bool last, XmlReadError* error) {
    // With last false, expat carries partial tokens over to the next call; only the call with last
    // true checks that the document is complete.
    if (XML_Parse(parser_, data, static_cast<int>(size), last) == XML_STATUS_OK) return true;
    if (error) {
      error->line = XML_GetCurrentLineNumber(parser_);
      // expat counts columns from 0; adding 1 gives the column an editor shows. Lines are already
      // counted from 1.
      error->column = XML_GetCurrentColumnNumber(parser_) + 1;
      error->reason = FromUtf8(XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    return false;
  }

  // Hands the finished tree to the document.
  void Finish() {
    // Runs only after every Feed succeeded. Releasing documentNode_ passes ownership to the
    // document, so a failed read leaves the document untouched and the builder frees the partial
    // tree.
    document_->SetVersion(version_);
    document_->SetFileEncoding(encoding_);
    document_->SetDocumentNode(documentNode_.release());
  }

 private:
  struct Open {
    wxXmlNode* node;
    wxXmlNode* lastChild;
  };

  int Line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser_)); }

  void Append(wxXmlNode* child) {
    Open& parent = open_.back();
    // With a null lastChild the child is inserted first; after that, each child goes after the
    // remembered last one without walking the sibling list.
    parent.node->InsertChildAfter(child, parent.lastChild);
    parent.lastChild = child;
  }

  // Adjacent text, however the parser cut it, becomes one node.
  void FlushText() {
    if (text_.empty()) return;
    // Runs of white space only, such as indentation between elements, produce no node; the buffer
    // is cleared either way.
    if (!IsWhiteSpace(text_)) {
      Append(
          new wxXmlNode(wxXML_TEXT_NODE, "text", FromUtf8(text_.data(), text_.size()), textLine_));
    }
    text_.clear();
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Text before a start tag belongs to the parent and must be appended before the element, or it
    // would land after it.
    builder->FlushText();
    auto* element = new wxXmlNode(wxXML_ELEMENT_NODE, FromUtf8(name), wxString(), builder->Line());
    // Linked from the last to the first, so nothing walks the list.
    size_t count = 0;
    while (attributes[count]) count += 2;
    wxXmlAttribute* first = nullptr;
    // Attributes arrive as name/value pairs ending in null. Each new attribute is prepended, so
    // walking backwards keeps document order: for a=1 b=2, b is made first, then a links to b.
    for (size_t at = count; at > 0; at -= 2) {
      first = new wxXmlAttribute(FromUtf8(attributes[at - 2]), FromUtf8(attributes[at - 1]), first);
    }
    element->SetAttributes(first);
    builder->Append(element);
    // Pushed after Append, so the element is added to its parent first and then becomes the parent
    // of what follows.
    builder->open_.push_back({element, nullptr});
  }

  static void OnEnd(void* self, const XML_Char*) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Text that ends right before the closing tag is flushed while the element is still the top of
    // the stack.
    builder->FlushText();
    builder->open_.pop_back();
  }

  static void OnText(void* self, const XML_Char* text, int length) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Character data inside a CDATA section is collected separately and becomes one CDATA node
    // when the section ends.
    if (builder->inCdata_) {
      builder->cdata_.append(text, static_cast<size_t>(length));
      return;
    }
    // The line of the first piece is kept, so a text node the parser delivered in pieces reports
    // where it began.
    if (builder->text_.empty()) builder->textLine_ = builder->Line();
    builder->text_.append(text, static_cast<size_t>(length));
  }

  static void OnCdataStart(void* self) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Text before the section becomes its own node first, which keeps the order of siblings.
    builder->FlushText();
    builder->inCdata_ = true;
    builder->cdataLine_ = builder->Line();
  }

  static void OnCdataEnd(void* self) {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->inCdata_ = false;
    // Unlike plain text, a CDATA section is kept even when it is empty or only white space.
    builder->Append(new wxXmlNode(wxXML_CDATA_SECTION_NODE, "cdata",
                                  FromUtf8(builder->cdata_.data(), builder->cdata_.size()),
                                  builder->cdataLine_));
    builder->cdata_.clear();
  }

  static void OnComment(void* self, const XML_Char* text) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Pending text is closed first so the comment follows it among the siblings.
    builder->FlushText();
    builder->Append(new wxXmlNode(wxXML_COMMENT_NODE, "comment", FromUtf8(text), builder->Line()));
  }

  static void OnDeclaration(void* self, const XML_Char* version, const XML_Char* encoding, int) {
    auto* builder = static_cast<TreeBuilder*>(self);
    // Without a declaration, the defaults "1.0" and "UTF-8" stay.
    if (version) builder->version_ = FromUtf8(version);
    if (encoding) builder->encoding_ = FromUtf8(encoding);
  }

  wxXmlDocument* document_;
  XML_Parser parser_;
  std::unique_ptr<wxXmlNode> documentNode_;
  std::vector<Open> open_;
  std::string text_;
  int textLine_ = 0;
  bool inCdata_ = false;
  std::string cdata_;
  int cdataLine_ = 0;
  wxString version_ = "1.0";
  wxString encoding_ = "UTF-8";
};

// Reported when stopCheck_ asks to end between two blocks.
const char kStopReason[] = "reading stopped: the program is asked to end";

}  // namespace

wxString XmlReadError::Describe() const {
  if (line == 0) return wxString::Format("%s: %s", file, reason);
  return wxString::Format("%s:%lu:%lu: %s", file, line, column, reason);
}

wxString XmlFileReader::TooLargeReason(uint64_t size, uint64_t maxBytes) {
  return wxString::Format(
      "the file has %llu bytes, more than the %llu a configuration file may have",
      static_cast<unsigned long long>(size), static_cast<unsigned long long>(maxBytes));
}

bool XmlFileReader::Read(const wxString& path, wxXmlDocument* document, XmlReadError* error) const {
  XmlReadError local;
  XmlReadError* report = error ? error : &local;
  *report = XmlReadError();
  report->file = path;
  // The deleter closes the file on every return path. A failed fopen gives null, and
  // strerror(errno) reports why.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.fn_str(), "rb"), &std::fclose);
  struct stat status {};
  if (!file || fstat(fileno(file.get()), &status) != 0) {
    report->reason = FromUtf8(std::strerror(errno));
    return false;
  }
  // fopen can succeed on a directory, so EISDIR gives the reason before any read is tried.
  if (S_ISDIR(status.st_mode)) {
    report->reason = FromUtf8(std::strerror(EISDIR));
    return false;
  }
  // Refuses a file that is already too large without reading any of it.
  if (static_cast<uint64_t>(status.st_size) > maxBytes_) {
    report->reason = TooLargeReason(static_cast<uint64_t>(status.st_size), maxBytes_);
    return false;
  }

  TreeBuilder builder(document);
  std::vector<char> block(kBlockBytes);
  uint64_t total = 0;
  for (;;) {
    if (stopCheck_ && stopCheck_()) {
      report->reason = kStopReason;
      return false;
    }
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    // A short read without an error flag is the end of the file; with the flag set, errno gives
    // the reason.
    if (got < block.size() && std::ferror(file.get())) {
      report->reason = FromUtf8(std::strerror(errno));
      return false;
    }
    // A file that grows while it is read (or is no regular file) meets the bound here.
    total += got;
    if (total > maxBytes_) {
      report->reason = TooLargeReason(total, maxBytes_);
      return false;
    }
    // A short block marks the end. A file whose size is an exact multiple of the block gets a
    // final empty call with last true, which expat needs to finish.
    const bool last = got < block.size();
    if (!builder.Feed(block.data(), got, last, report)) return false;
    if (last) break;
  }
  // Reached only when the whole input parsed and every block was accepted.
  builder.Finish();
  return true;
}

bool XmlFileReader::Parse(const char* data, size_t size, const wxString& name,
                          wxXmlDocument* document, XmlReadError* error) const {
  XmlReadError local;
  XmlReadError* report = error ? error : &local;
  *report = XmlReadError();
  report->file = name;
  // The whole buffer is known in advance, so an oversized one is refused before any parsing.
  if (size > maxBytes_) {
    report->reason = TooLargeReason(size, maxBytes_);
    return false;
  }
  TreeBuilder builder(document);
  for (size_t at = 0;; at += kBlockBytes) {
    if (stopCheck_ && stopCheck_()) {
      report->reason = kStopReason;
      return false;
    }
    // With a 4-byte block and 10 bytes, the lengths would be 4, 4 and 2, and only the last is
    // flagged. An empty buffer gives one call of length 0 with last true.
    const size_t length = std::min(kBlockBytes, size - at);
    const bool last = at + length == size;
    if (!builder.Feed(data + at, length, last, report)) return false;
    if (last) break;
  }
  builder.Finish();
  return true;
}
