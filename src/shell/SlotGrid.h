// What the data page shows: one row per slot with its meaning, its value and, for source
// numbers, the source's name. Filled completely after each load, row by row on routing changes.
// For a view without the data page (headless) every call does nothing.
#pragma once

#include <wx/string.h>

class DriverView;
class NetworkEvent;
class Switch;

class SlotGrid {
 public:
  explicit SlotGrid(DriverView* view) : view_(view) {}  // not owned

  // Clears every cell and writes the rows of the loaded model.
  void PopulateGrid();
  // The seven rows of one switch.
  void ShowSwitchRows(const Switch& theSwitch);
  // A routing change: the slot's value, and for current and next source the source's name.
  void OnRoutingChanged(const NetworkEvent& event);
  // One cell, for the master and crash handlers that write rows of their own.
  void SetCell(unsigned slot, int column, const wxString& text);
  void Clear();

 private:
  bool Shown() const;

  DriverView* view_;
};
