// Loads the device's configuration file "varnox_NNN.xml" into the model (type registry, network
// manager, sources, workstations, crash platform, regions settings) and reloads it on demand:
// fetch a fresh copy from the configuration server share, read it, and only once it has been
// read empty the model, load it, and rebuild what shows it. A file that cannot be read (missing,
// too large, not well-formed) leaves the running configuration in service.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>

#include "services/XmlFileReader.h"

class LogBook;
class ReloadHost;
class wxEvtHandler;
class wxXmlDocument;
class wxXmlNode;

class ConfigurationLoader {
 public:
  // Receives the `regions_crash` element after its attributes are read.
  using RegionsLoader = std::function<void(const wxXmlNode&)>;

  static constexpr unsigned kDefaultRegionsTimeout = 3900;  // seconds
  static constexpr unsigned kDefaultHeartbeat = 30;         // seconds
  static constexpr unsigned kTxRxRetryMilliseconds = 5000;
  // The copy from the server goes to a temporary file beside the file, named after it with six
  // letters or digits added ("varnox_012.xmlAb12Cd"), then is renamed into place.
  static constexpr size_t kTemporarySuffixLength = 6;

  // None of the pointers is owned. `log` takes this component's lines (may be null);
  // `routerView` becomes a view of every loaded router (may be null); `host` is needed only by
  // ReloadConfiguration.
  ConfigurationLoader(unsigned device, LogBook* log, wxEvtHandler* routerView, ReloadHost* host);

  // Loads the file into the (empty) model. True when the file was read as an XML document with
  // a root element, whatever its sections held. Removes stale temporary copies first.
  bool LoadConfiguration();
  // Reads the file into `document` without touching the model or the folder. On failure logs
  // "CRITICAL ERROR: Unable to load configuration file '...'" and a second line with where and
  // why (file:line:column: reason), and returns false.
  bool ReadDocument(wxXmlDocument* document);
  // Reads the sections of a configuration document's root element into the (empty) model, as
  // LoadConfiguration does once it has read the file.
  void LoadSections(const wxXmlNode& root);
  // Reloads now, or marks a reload as pending when it has to wait (a handover under way, or
  // this is the active instance while others run).
  void ReloadConfiguration();

  // Looked at while the file is read: returning true stops the read (the load then fails).
  void SetStopCheck(XmlFileReader::StopCheck check) { reader_.SetStopCheck(std::move(check)); }

  // Hands the regions element on; does nothing until a regions loader is set.
  void LoadRegions(const wxXmlNode& regions);
  void SetRegionsLoader(RegionsLoader loader) { regionsLoader_ = std::move(loader); }

  // "<config path>/varnox_NNN.xml".
  wxString GetFileName() const;
  // Seconds; kept from the last file that set them.
  unsigned GetRegionsTimeout() const { return regionsTimeout_; }
  unsigned GetHeartbeatPeriod() const { return heartbeatPeriod_; }

 private:
  // Copies the file from the share named by GXP_CONFIG_SERVER; logs either way.
  bool CopyFromServer();
  // Deletes the temporary copies of this device's file that an interrupted copy left in the
  // configuration folder (one line each); other devices' files and other names stay.
  void RemoveTemporaryCopies();

  unsigned device_;
  LogBook* log_;
  wxEvtHandler* routerView_;
  ReloadHost* host_;
  RegionsLoader regionsLoader_;
  XmlFileReader reader_;
  unsigned regionsTimeout_ = kDefaultRegionsTimeout;
  unsigned heartbeatPeriod_ = kDefaultHeartbeat;
};
