// What the configuration and switch command fuzzers share: the toolkit started once, the
// example site's routers, a model emptied and loaded again for every input (so a finding
// replays from its input alone), and the promise every log line keeps: no control character.
#pragma once

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include <cstdlib>
#include <vector>

#include "base/ksLog.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "load/ConfigurationLoader.h"
#include "log/LogBook.h"
#include "services/Installation.h"
#include "services/ksRouter.h"

namespace fuzz {

constexpr unsigned kDevice = 12;

// Collects the tagged lines of ksLog as the driver would show them.
class TaggedLines : public wxEvtHandler {
 public:
  TaggedLines() {
    Bind(wxEVT_KSLOG, [this](ksLogEvent& event) {
      lines.push_back(event.GetDevice() + ":  " + event.GetMessage());
    });
  }
  std::vector<wxString> lines;
};

inline TaggedLines* Tagged() {
  static TaggedLines* lines = new TaggedLines;
  return lines;
}

// The example installation's two routers, 16 by 16, without reading a file.
inline void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  if (!wxInitialize()) std::abort();
  wxLog::EnableLogging(false);
  Installation installation;
  for (const char* name : {"MAIN", "RESERVE"}) {
    RouterDefinition router;
    router.name = name;
    router.sources = 16;
    router.destinations = 16;
    installation.routers[name] = router;
  }
  installation.workstations = {{11, "Studio 1"}, {50, "Master Control"}};
  ksRouterManager::Get()->SetInstallation(installation);
  ksWorkstations::Get()->SetInstallation(installation);
  ksWorkstations::Get()->LoadWorkstations();
  ksLog::Get()->SetTarget(Tagged());
}

// Empties the model as a reload does, then reads `root`'s sections into it.
inline void LoadModel(const wxXmlNode& root, LogBook* log) {
  NetworkManager::ResetForTests();
  TypeRegistry::ResetForTests();
  SourceList::ResetForTests();
  WorkstationList::ResetForTests();
  ksRouterManager::Get()->Reset();
  NetworkManager::Get()->Init(kDevice, true);
  ConfigurationLoader(kDevice, log, nullptr, nullptr).LoadSections(root);
}

// Aborts when any line, of the book or of ksLog, holds a control character; then forgets them.
inline void CheckLines(LogBook* log) {
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  std::vector<wxString> lines(log->GetLines().begin(), log->GetLines().end());
  lines.insert(lines.end(), Tagged()->lines.begin(), Tagged()->lines.end());
  for (const wxString& line : lines) {
    for (const wxUniChar c : line) {
      const wxUint32 code = c.GetValue();
      if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) std::abort();
    }
  }
  log->Clear();
  Tagged()->lines.clear();
}

}  // namespace fuzz
