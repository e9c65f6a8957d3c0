// Every slot of the device by name: the fixed slots, the ranges, and the ten slots of a switch.
#pragma once

// Slot numbers of the device.
enum Slot : unsigned {
  MasterCommandSlot = 1,
  SwitchCommandSlot = 2,
  CompareResultSlot = 3,
  CompareRequestSlot = 4,
  AnnounceSlot = 5,
  CrashCommandSlot = 7,
  CrashEnabledSlot = 8,
  CrashTimeSlot = 9,
  FirstSwitchSlot = 10,            // switch N owns 10N..10N+9
  PlatformSourceSlot = 2000,       // + index 0..99
  NetworkPinSlot = 2100,           // + network id
  // The driver's own status, for status boards, where the panel protocol left slots free:
  // the switch commands refused, then router I (0..89, in name order) as "STATE:NAME".
  CommandsRefusedSlot = 2201,
  FirstRouterStatusSlot = 2210,
  LastRouterStatusSlot = 2299,
  WorkstationNetworksSlot = 3000,  // + workstation
  // Workstation 998's; no workstation beyond has a networks slot.
  LastWorkstationNetworksSlot = 3998,
  FirstRegionSlot = 4001,          // a region sits at one slot S of 4001..4009
  LastRegionSlot = 4009,
  LastRegionInputSlot = 4094,  // the region handler takes writes up to here
  RegionTestModeSlot = 4095,
  RecallTimeSlot = 4096,
  LastSlot = 4096,
};

// Offsets of a switch's fields in its block of ten slots.
namespace SwitchSlot {
enum Offset : unsigned {
  kCurrentSource = 0,
  kNextSource = 1,
  kState = 2,
  kOfferedBy = 3,
  kRequestedBy = 4,
  kSustainingSource = 5,
  kCompareText = 6,
  kLinkedSwitch = 7,
};
}  // namespace SwitchSlot

// Offsets from a region's slot S of the two slots it also owns.
namespace RegionSlot {
enum Offset : unsigned {
  kState = 10,  // S + 10: the state the region reports, echoed
  kAlive = 20,  // S + 20: "1" responding, "0" not responding
};
}  // namespace RegionSlot
