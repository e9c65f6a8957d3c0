// The workstations of the configuration: master workstations, the configured workstations with
// their networks and platform sources, and the tarvins (numbered groups of workstations).
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>

#include "config/NumberList.h"
#include "config/Workstation.h"
#include "slots/SlotMap.h"

class wxXmlNode;

class WorkstationList {
 public:
  using WorkstationMap = std::map<unsigned, std::unique_ptr<Workstation>>;
  // Tarvin number -> member workstation number, one entry per membership.
  using TarvinMap = std::multimap<unsigned, unsigned>;
  // Where a workstation's networks are published: this plus the workstation number, up to
  // LastWorkstationNetworksSlot.
  static constexpr unsigned kNetworksSlotBase = WorkstationNetworksSlot;

  static WorkstationList* Get();
  static void ResetForTests() { Get()->Clear(); }

  // Reads the `workstations` element. Every refusal is silent, except a number list that
  // NumberList::Parse refuses (an item out of range, or too many numbers): it is refused whole
  // with a line through ksLog, and what an earlier element gave stays.
  void Load(const wxXmlNode& workstations);
  void Clear();

  bool IsMaster(unsigned workstation) const { return masters_.Contains(workstation); }
  // The configured workstation, or null.
  const Workstation* Find(unsigned workstation) const;
  bool TarvinExists(unsigned tarvin) const { return tarvins_.count(tarvin) > 0; }
  bool IsInTarvin(unsigned workstation, unsigned tarvin) const;
  // Whether the workstation belongs to at least one tarvin.
  bool IsInAnyTarvin(unsigned workstation) const;

  // "MASTER" for a master workstation, the networks list of a configured one, otherwise "".
  wxString GetNetworksText(unsigned workstation) const;
  // What SetNetworks publishes to when nothing is to be published.
  static constexpr unsigned kQuiet = 0;

  // Replaces a configured, non-master workstation's networks and, unless `publishDevice` is
  // kQuiet, publishes them in its networks slot of that device (only workstations 1 to 998
  // have one). False, and nothing changes or is sent, for a master or an unconfigured number,
  // and for a list that NumberList::Parse refuses (also logged through ksLog).
  bool SetNetworks(unsigned workstation, const wxString& list, unsigned publishDevice);

  const NumberSet& GetMasters() const { return masters_; }
  const WorkstationMap& GetWorkstations() const { return workstations_; }
  const TarvinMap& GetTarvins() const { return tarvins_; }

 private:
  WorkstationList() = default;
  void LoadWorkstation(const wxXmlNode& node);

  NumberSet masters_;
  WorkstationMap workstations_;
  TarvinMap tarvins_;
};
