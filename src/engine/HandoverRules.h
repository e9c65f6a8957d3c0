// The handover of switches between workstations: who may offer, request, release, accept,
// cancel, connect, sustain, snatch back or crash a switch, in which state (Switch::ChangeState
// says which changes a state allows), and the one "QTR-ERROR" line that each refusal writes. A
// command that is carried out writes its "QTR" line and publishes the fields it changed.
//
// The snatchback window is kept here: an accepted or crashed switch may be taken back by a
// party of the handover until its snatchback time has run out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>

class NetworkManager;
class SlotPublisher;
class Switch;

class HandoverRules {
 public:
  // Switch -> wall-clock milliseconds at which it entered.
  using SwitchTimeMap = std::map<Switch*, int64_t>;

  // Neither is owned; both outlive the rules.
  HandoverRules(NetworkManager* manager, const SlotPublisher* publisher)
      : manager_(manager), publisher_(publisher) {}

  // A negative number in an offer, request or connect takes that offer, request or connect
  // back; the other commands use the absolute value. Each refusal is one log line.
  void Offer(int number, unsigned workstation, bool master);
  void Request(int number, unsigned workstation);
  void Release(int number, unsigned workstation);
  void Accept(int number, unsigned workstation);
  void Cancel(int number, unsigned workstation, bool master);
  // Back to Normal with everything published; the source on air stays.
  void CancelSwitch(Switch* theSwitch);
  // Puts `source` forward as the next source (the caller lets only master workstations do so).
  void Connect(int number, int source, unsigned workstation);
  // Puts the switch's sustaining source forward as the next source.
  void Sustain(int number, unsigned workstation);
  // Within the snatchback window, a party of the handover takes the switch back to its former
  // source.
  void Snatchback(int number, unsigned workstation);
  // Resets every switch whose snatchback time has run out; true when there was one.
  bool CheckSnatchbackTimeouts();
  // Takes the switch straight to its crash source, whatever its state.
  void Crash(unsigned number, unsigned workstation);
  // Routes the switch to its next source, keeping the current one in next source.
  void RouteToNext(Switch* theSwitch);

  // Switches accepted or crashed and not yet settled, since when.
  const SwitchTimeMap& GetSnatchbackWindow() const { return snatchbackWindow_; }
  // Forgets the window (the switches are about to go).
  void Clear() { snatchbackWindow_.clear(); }

  // The absolute value of a switch number, also for the most negative one.
  static unsigned Magnitude(int number);
  // A workstation that is not a master may offer a switch that nobody owns (no source, source
  // 0 or its sustaining source on air), or one whose source on air is its own.
  static bool MayOffer(const Switch& theSwitch, unsigned workstation);
  // Whether the workstation offered or requested the switch.
  static bool IsParty(const Switch& theSwitch, unsigned workstation);

 private:
  // The switch `switchNumber`, or null after the line `notFound` (workstation, switch).
  Switch* FindSwitchOr(const char* notFound, unsigned switchNumber, unsigned workstation) const;
  // `done` as it came; when false, after the line `refusal` (switch, state, workstation).
  static bool StateChanged(const char* refusal, bool done, const Switch& theSwitch,
                           unsigned workstation);
  // A command carried out: its line (switch, workstation), the changed fields published, and the
  // window told.
  void Completed(const char* line, const Switch& theSwitch, unsigned workstation,
                 std::initializer_list<unsigned> fields) const;

  NetworkManager* manager_;
  const SlotPublisher* publisher_;
  SwitchTimeMap snatchbackWindow_;
};
