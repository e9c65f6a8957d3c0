// Commands that studio panels and master workstations write into the switch command slot:
// "WORD:switches[:sources]" with an optional backquote and tarvin number. Decides in whose name
// the command acts, checks the switches lie in one network the sender may control, and calls
// the network manager once per switch.
#pragma once

#include <wx/string.h>

class LogBook;

class SwitchCommandParser {
 public:
  explicit SwitchCommandParser(LogBook* log) : log_(log) {}  // not owned

  void OnSwitchCommand(const wxString& text, unsigned workstation);

 private:
  LogBook* log_;
};
