// Every configured source, by number. Loading also keeps the control system's source-name
// database of the device in step with the configured names.
#pragma once

#include <map>

#include "config/Source.h"
#include "config/SourceIndex.h"

class LogBook;
class wxXmlNode;

class SourceList {
 public:
  using SourceMap = std::map<unsigned, Source>;

  static SourceList* Get();
  static void ResetForTests() { Get()->Clear(); }

  // Reads every `source` child of the `sources` element. Rejections are logged to `log` (not
  // owned; may be null). Names of newly added sources are written to the name database of
  // `device` when they differ from what it holds.
  void LoadSources(const wxXmlNode& sources, unsigned device, LogBook* log);

  // Stores a copy; false (and nothing stored) when the number is present.
  bool Add(unsigned number, const Source& source) {
    const auto [at, added] = sources_.emplace(number, source);
    if (added) index_.Add(number, at->second);
    return added;
  }
  // The source of that number, or null.
  const Source* Find(unsigned number) const;
  void Clear() {
    sources_.clear();
    index_.Clear();
  }
  const SourceMap& GetSources() const { return sources_; }
  // Finds sources by their router indexes (what a switch's routers report).
  SourceIndex& GetIndex() { return index_; }

 private:
  SourceList() : index_(sources_) {}
  SourceMap sources_;
  SourceIndex index_;  // after sources_, which it reads
};
