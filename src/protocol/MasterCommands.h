// What master positions write into the master command slot ("WORD:argument") to keep the
// running system: platform and sustaining sources, network PINs, the networks a workstation may
// control, configuration and studio reloads, region test mode and region tests; and what the
// comparator writes into the compare result slot. Every command is echoed in the announce slot,
// whoever wrote it; each refusal is one log line and changes nothing.
#pragma once

#include <wx/string.h>

#include <functional>

class GXPClient;
class LogBook;

class MasterCommands {
 public:
  // What the commands need from the rest of the driver; any may be left empty.
  struct Hooks {
    // Whether a workstation may send master commands (configured masters, and the service
    // workstation when one is set).
    std::function<bool(unsigned workstation)> isMaster;
    std::function<void()> reload;         // the configuration reload procedure
    std::function<void()> saveStateFile;  // after PLATFORM, SUSTAIN, WS and PIN
    std::function<void(bool on)> setRegionTestMode;
    std::function<void(const wxString& argument)> regionTest;  // REGION_TEST's argument
    // One cell of the data page: the slot's row, column 0 to 2.
    std::function<void(unsigned slot, int column, const wxString& text)> gridCell;
  };

  // Neither pointer is owned.
  MasterCommands(unsigned device, GXPClient* client, LogBook* log, Hooks hooks);

  // The master command slot, written by `workstation`.
  void OnMasterCommand(const wxString& text, unsigned workstation);
  // The compare result slot: "RESULT:switch" or "RECOMPARE:switch".
  void OnCompareResult(const wxString& text);

 private:
  void EditPlatformSource(const wxString& argument);
  void SetSustainingSource(const wxString& argument);
  void SetWorkstationNetworks(const wxString& argument);
  void SetNetworkPin(const wxString& argument);
  void SetRegionTestMode(const wxString& argument, unsigned workstation);
  void Publish(unsigned slot, const wxString& text);
  void GridCell(unsigned slot, int column, const wxString& text);

  unsigned device_;
  GXPClient* client_;
  LogBook* log_;
  Hooks hooks_;
};
