// Reads an XML file into a wxXmlDocument: bounded in size, in time linear in the file's length,
// stoppable between blocks, and saying where and why a file is refused.
//
// The toolkit's own reading hands the parser 1 KiB at a time and appends every piece of text to
// the text read so far, copying the whole of it each time: one long text (a number list of a
// megabyte) loads in time that grows with the square of its length. Here the parser (expat, as
// the toolkit's) gets large blocks, each text is gathered in one buffer and becomes a node once,
// and children and attributes are linked in order without walking the lists built so far. The
// tree is what the toolkit builds by default: elements with their attributes and line numbers,
// adjacent text joined, white-space-only text dropped, CDATA sections and comments kept.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>

class wxXmlDocument;

// Why a file was not read: where (line and column from 1; 0 when the fault is not at a place
// in the text, such as a missing file) and the reason in the parser's or the system's words.
struct XmlReadError {
  wxString file;
  unsigned long line = 0;
  unsigned long column = 0;
  wxString reason;

  // "FILE:LINE:COLUMN: REASON", or "FILE: REASON" without a place, as compilers and editors
  // read it.
  wxString Describe() const;
};

class XmlFileReader {
 public:
  // A configuration file larger than this is refused before it is read. A real station's
  // files are well under a megabyte; the bound leaves room for thirty times that.
  static constexpr uint64_t kMaxFileBytes = 32u * 1024 * 1024;
  // How much the parser is given at a time, and how often a stop is looked for.
  static constexpr size_t kBlockBytes = 64 * 1024;

  // Returns true when the read must stop (the process is asked to end).
  using StopCheck = std::function<bool()>;

  explicit XmlFileReader(uint64_t maxBytes = kMaxFileBytes) : maxBytes_(maxBytes) {}

  // Looked at before each block; without one a read never stops early.
  void SetStopCheck(StopCheck check) { stopCheck_ = std::move(check); }

  // Reads `path` into `document`, replacing what it held. False when the file cannot be
  // opened, is larger than the bound (refused before any of it is read), is not well-formed
  // XML, has no root element, or a stop was asked for; `error` (may be null) then says why and
  // `document` is left as it was.
  bool Read(const wxString& path, wxXmlDocument* document, XmlReadError* error) const;
  // The same for a text in memory; `name` stands for the file in `error`.
  bool Parse(const char* data, size_t size, const wxString& name, wxXmlDocument* document,
             XmlReadError* error) const;

  // The reason a too-large file is refused with.
  static wxString TooLargeReason(uint64_t size, uint64_t maxBytes);

 private:
  uint64_t maxBytes_;
  StopCheck stopCheck_;
};
