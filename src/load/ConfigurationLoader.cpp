#include "load/ConfigurationLoader.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include <vector>

#include "base/LogText.h"
#include "config/ConfigXml.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "load/NetworkLoader.h"
#include "load/ReloadHost.h"
#include "log/LogBook.h"
#include "services/ClientSettings.h"
#include "services/GXPClient.h"
#include "services/ksRouter.h"
#include "slots/SlotMap.h"

namespace {

wxString ConfigFileName(unsigned device) { return wxString::Format("varnox_%03u.xml", device); }

// The temporary copies CopyFromServer makes: the file's name and six letters or digits (the
// toolkit drops the "." of the prefix it is given; a name that kept it is ours as well).
bool IsTemporaryCopyName(const wxString& name, const wxString& fileName) {
  if (!name.StartsWith(fileName)) return false;
  size_t at = fileName.length();
  if (name.length() == at + 1 + ConfigurationLoader::kTemporarySuffixLength && name[at] == '.') {
    ++at;
  }
  if (name.length() != at + ConfigurationLoader::kTemporarySuffixLength) return false;
  for (; at < name.length(); ++at) {
    const wxUint32 c = name[at].GetValue();
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ConfigurationLoader::ConfigurationLoader(unsigned device, LogBook* log, wxEvtHandler* routerView,
                                         ReloadHost* host)
    : device_(device), log_(log), routerView_(routerView), host_(host) {}

wxString ConfigurationLoader::GetFileName() const {
  // Without a client (a configuration check) the folder is the one the client would report.
  GXPClient* client = GetClient();
  const wxString folder =
      client ? client->GetConfigPath() : ClientSettings::FromEnvironment().configPath;
  return wxString::Format("%s/%s", folder, ConfigFileName(device_));
}

void ConfigurationLoader::RemoveTemporaryCopies() {
  wxLogNull quiet;
  const wxFileName file(GetFileName());
  wxDir folder(file.GetPath());
  if (!folder.IsOpened()) return;
  std::vector<wxString> stale;
  wxString name;
  for (bool more = folder.GetFirst(&name, file.GetFullName() + "*", wxDIR_FILES); more;
       more = folder.GetNext(&name)) {
    if (IsTemporaryCopyName(name, file.GetFullName())) stale.push_back(name);
  }
  for (const wxString& each : stale) {
    const wxString path = wxFileName(file.GetPath(), each).GetFullPath();
    const bool removed = wxRemoveFile(path);
    if (log_) {
      log_->AddLog(removed ? "Removed stale temporary copy '%s'"
                           : "Unable to remove stale temporary copy '%s'",
                   EscapeForLog(path));
    }
  }
}

bool ConfigurationLoader::LoadConfiguration() {
  RemoveTemporaryCopies();
  wxXmlDocument document;
  if (!ReadDocument(&document)) return false;
  LoadSections(*document.GetRoot());
  return true;
}

bool ConfigurationLoader::ReadDocument(wxXmlDocument* document) {
  // A parser error must never reach the toolkit's own error reporting.
  wxLogNull quiet;
  const wxString fileName = GetFileName();
  XmlReadError error;
  if (reader_.Read(fileName, document, &error) && document->GetRoot()) return true;
  if (log_) {
    log_->AddLog("CRITICAL ERROR: Unable to load configuration file '%s'", EscapeForLog(fileName));
    // The fixed line above says which file; this one says where in it and why.
    log_->AddLine(EscapeForLog(error.Describe()));
  }
  return false;
}

void ConfigurationLoader::LoadSections(const wxXmlNode& root) {
  // Networks need the types, sources the switch types, workstations and the crash platform the
  // sources: the order of reading is fixed, whatever the order in the file.
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "configuration")) {
    TypeRegistry::Get()->Load(*node);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "networks")) {
    NetworkLoader::LoadNetworks(*node, NetworkManager::Get());
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "sources")) {
    SourceList::Get()->LoadSources(*node, device_, log_);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "workstations")) {
    WorkstationList::Get()->Load(*node);
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "crash_platform")) {
    NetworkLoader::LoadCrashPlatform(*node, NetworkManager::Get());
  }
  if (const wxXmlNode* node = ConfigXml::FindChild(root, "regions_crash")) {
    regionsTimeout_ = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*node, "timeout", "3900"));
    heartbeatPeriod_ = ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*node, "heartbeat", "30"));
    LoadRegions(*node);
  }

  // Every router the library holds, also those an earlier configuration loaded.
  ksRouterManager* routers = ksRouterManager::Get();
  for (auto router = routers->GetRouterBegin(); router != routers->GetRouterEnd(); ++router) {
    if (log_) log_->AddLog("Router '%s' loaded", EscapeForLog(router->first));
    if (routerView_) router->second->AddView(routerView_);
  }
}

void ConfigurationLoader::LoadRegions(const wxXmlNode& regions) {
  if (regionsLoader_) regionsLoader_(regions);
}

void ConfigurationLoader::ReloadConfiguration() {
  const bool txrx = host_->IsTxRx();
  if (host_->IsHandoverPending() || (txrx && host_->GetOtherInstanceCount() != 0)) {
    if (log_) {
      log_->AddLog(txrx ? "Reload requested, currently in TxRx Mode"
                        : "Reload requested, waiting on switching to finish");
    }
    host_->SetReloadPending(true);
    return;
  }

  if (log_) log_->AddLog("Reload config file. Attempting to copy from server");
  CopyFromServer();
  host_->SetReloadPending(false);

  // The new file is read before anything of the running configuration goes: a file that does
  // not read leaves the switches, their states and their routing as they are.
  wxXmlDocument document;
  if (!ReadDocument(&document)) {
    if (log_) log_->AddLog("Configuration failed to load");
    host_->PublishSlot(AnnounceSlot, "FAILED");
    if (log_) {
      log_->AddLog("Configuration reload failed - the previous configuration stays in service");
    }
    return;
  }

  // The switches point into the types: networks go first.
  NetworkManager::Get()->Clear();
  TypeRegistry::Get()->Clear();
  WorkstationList::Get()->Clear();
  SourceList::Get()->Clear();
  host_->RemoveNetworkViews();
  LoadSections(*document.GetRoot());

  host_->ListenToNetworkManager();
  if (log_) log_->AddLog("Configuration reloaded - Now populate stuff");
  host_->LoadStateFile();
  if (log_) log_->AddLog("Configuration reloaded - DAT Loaded");
  host_->PopulateTree();
  if (log_) log_->AddLog("Configuration reloaded - Platform Tree Populated");
  host_->PopulateGrid();
  if (log_) log_->AddLog("Configuration reloaded - Data Grid Populated");
  host_->CreateNetworkViews();
  if (log_) log_->AddLog("Configuration reloaded - Network Views Populated");
  if (log_) log_->AddLog("Configuration reloaded - go TxRx so other instances can reload");
  host_->StartTxRxRetryTimer(kTxRxRetryMilliseconds);
}

bool ConfigurationLoader::CopyFromServer() {
  wxLogNull quiet;
  wxString share;
  wxGetEnv("GXP_CONFIG_SERVER", &share);
  const wxString name = ConfigFileName(device_);
  const wxString source = share.empty() ? "Config/" + name : share + "/Config/" + name;
  const wxString destination = GetFileName();

  // A copy killed midway left its temporary file behind; nothing else would ever remove it.
  RemoveTemporaryCopies();
  bool copied = false;
  if (!share.empty() && wxFileName::FileExists(source)) {
    // Copy beside the destination and rename into place, so a failed copy never leaves a
    // truncated configuration behind.
    const wxString temporary = wxFileName::CreateTempFileName(destination + ".");
    if (!temporary.empty()) {
      copied = wxCopyFile(source, temporary, true) && wxRenameFile(temporary, destination, true);
      if (!copied) wxRemoveFile(temporary);
    }
  }
  if (log_) {
    log_->AddLog(copied ? "Copied '%s' to '%s'" : "Failed to copy '%s' to '%s'",
                 EscapeForLog(source), EscapeForLog(destination));
  }
  return copied;
}
