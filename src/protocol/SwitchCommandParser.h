// Commands that studio panels and master workstations write into the switch command slot:
// "WORD:switches[:sources]" with an optional backquote and tarvin number. Decides in whose name
// the command acts, checks the switches lie in one network the sender may control, and calls
// the network manager once per switch.
#pragma once

#include <wx/string.h>

#include <functional>

class LogBook;

class SwitchCommandParser {
 public:
  explicit SwitchCommandParser(LogBook* log) : log_(log) {}  // not owned

  // Called once for each command the parser refuses (the refusals of the switches themselves
  // are the engine's QTR-ERROR lines).
  void SetRefusalCounter(std::function<void()> counter) { refused_ = std::move(counter); }

  void OnSwitchCommand(const wxString& text, unsigned workstation);

 private:
  void Refused() const {
    if (refused_) refused_();
  }

  LogBook* log_;
  std::function<void()> refused_;
};
