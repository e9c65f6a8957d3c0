// A GXP client that records every call and answers from settable fields.
#pragma once

#include <map>
#include <vector>

#include "services/GXPClient.h"
#include "support/WxPrinters.h"

class FakeGXPClient : public GXPClient {
 public:
  struct Call {
    // The constructor is not explicit, so braced lists such as {"Connect"} or {"InfoPoll", d, f,
    // l, "", ws} convert directly in Record calls.
    Call(const wxString& n, unsigned d = 0, unsigned s = 0, unsigned l = 0,
         const wxString& t = wxString(), unsigned w = 0)
        : name(n), device(d), slot(s), last(l), text(t), workstation(w) {}
    wxString name;  // "SendInfoTally", "Register", "InfoPoll", ...
    unsigned device = 0;
    unsigned slot = 0;  // or first slot / mode
    // The last slot of a range, or the database number for DatabaseGetNames and DatabaseSetName.
    unsigned last = 0;
    wxString text;
    unsigned workstation = 0;
  };

  // Settable answers.
  unsigned connectResult = kConnectedAsClient;
  // RegisterDevice returns this value unchanged.
  int registerResult = kRegisterOk;
  bool txrx = true;
  // Read by GetDriverMode; SetDriverMode only records and never updates it.
  int driverMode = kDriverModeTxRx;
  unsigned workstation = 12;
  unsigned internalDevice = 1000;
  wxString configPath = ".";
  wxString logPath = ".";
  // DatabaseSetName on database 0 adds or replaces entries, and DatabaseGetNames hands out a copy.
  std::map<unsigned, wxString> names;  // name database 0, by index
  bool bulkNames = true;               // DatabaseGetNames answers (false: it cannot)

  // Calls appended in order by Record. The vector is public, so tests read it directly or through
  // the helpers below.
  std::vector<Call> calls;

  // Calls named `name`, in order.
  std::vector<Call> CallsNamed(const wxString& name) const;
  // (slot, text) of every SendInfoTally, in order.
  std::vector<std::pair<unsigned, wxString>> Tallies() const;
  // Empties only the record; the answer fields and `names` keep their values.
  void Clear() { calls.clear(); }

  unsigned Connect(bool, wxEvtHandler*, unsigned, bool) override;
  int RegisterDevice(wxEvtHandler*, unsigned device, bool) override;
  // These three record only their name; the event handler is not kept.
  void RegisterForClosedown(wxEvtHandler*) override { Record({"RegisterForClosedown"}); }
  void Disconnect() override { Record({"Disconnect"}); }
  void Cleanup() override { Record({"Cleanup"}); }
  bool Register(wxEvtHandler*, unsigned device, unsigned first, unsigned last, bool) override;
  bool Unregister(wxEvtHandler*, unsigned device, unsigned first, unsigned last) override;
  bool InfoPoll(unsigned device, unsigned first, unsigned last, unsigned ws, bool) override;
  bool InfoQuery(unsigned device, unsigned first, unsigned last, unsigned ws, bool) override;
  // Answers from the field for any device and leaves no record, like every getter below.
  bool IsTxRx(unsigned) override { return txrx; }
  int GetDriverMode(unsigned) override { return driverMode; }
  bool SetDriverMode(unsigned device, int mode) override;
  bool SendInfoTally(unsigned device, unsigned slot, const wxString& text, unsigned ws, bool,
                     bool) override;
  bool InfoWrite(unsigned device, unsigned slot, const wxString& text, bool) override;
  bool StartQueryTallyTransaction(unsigned device, unsigned ws) override;
  bool AddInfoTallyToTransaction(unsigned device, unsigned slot, const wxString& text,
                                 unsigned ws) override;
  bool SendQueryTallyTransaction(unsigned device, unsigned ws) override;
  wxString GetConfigPath() override { return configPath; }
  wxString GetLogPath() override { return logPath; }
  unsigned GetWorkstation() override { return workstation; }
  unsigned GetInternalDeviceId() override { return internalDevice; }
  // The version getters give fixed answers that no field can change.
  wxString GetDllVersion() override { return "fake"; }
  int GetTEVORVersion() override { return 3; }
  wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) override;
  bool DatabaseGetNames(unsigned device, unsigned database,
                        std::map<unsigned, wxString>* names) override;
  bool DatabaseSetName(unsigned device, unsigned database, unsigned index, const wxString& name,
                       bool) override;

 private:
  // Appends a copy, so later changes by the caller do not affect recorded calls.
  void Record(const Call& call) { calls.push_back(call); }
};
