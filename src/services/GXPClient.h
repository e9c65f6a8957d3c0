// The control-system client: the one connection of this process to the hub (GXP).
//
// The real client library is closed; this is the interface the driver relies on, with our own
// transports behind it (in-process hub, TCP hub). Events reach the registered handlers as
// wxNIEvent through the wx event queue, so every handler runs on the main thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <map>

class wxEvtHandler;

// Bit set in the result of GXPClient::Connect when connected as a client.
constexpr unsigned kConnectedAsClient = 2;

// Results of GXPClient::RegisterDevice.
enum RegisterDeviceResult {
  kRegisterOk = 0,
  kRegisterCannotConnect = 1,
  kRegisterAlreadyRunning = 2,
  kRegisterDriverModeDisabled = 3,
};

// Driver modes as the hub reports and accepts them.
enum DriverMode {
  kDriverModeRxOnly = 1,
  kDriverModeTxRx = 3,
  kDriverModeJustStarted = 5,
};

class GXPClient {
 public:
  virtual ~GXPClient() = default;

  // Returns a bit set; kConnectedAsClient means connected.
  virtual unsigned Connect(bool asClient, wxEvtHandler* handler, unsigned flags, bool wait) = 0;
  // Registers `handler` as the driver of `device`; returns a RegisterDeviceResult.
  virtual int RegisterDevice(wxEvtHandler* handler, unsigned device, bool driver) = 0;
  // `handler` receives wxEVT_NI_DISCONNECT when the hub connection is lost.
  virtual void RegisterForClosedown(wxEvtHandler* handler) = 0;
  virtual void Disconnect() = 0;
  virtual void Cleanup() = 0;

  // Subscribes `handler` to changes of slots first..last of `device` (wxEVT_NI_INFO).
  virtual bool Register(wxEvtHandler* handler, unsigned device, unsigned first, unsigned last,
                        bool flag) = 0;
  // Drops every subscription of `handler` to `device` (first = last = 0).
  virtual bool Unregister(wxEvtHandler* handler, unsigned device, unsigned first,
                          unsigned last) = 0;
  virtual bool InfoPoll(unsigned device, unsigned first, unsigned last, unsigned workstation,
                        bool flag) = 0;
  virtual bool InfoQuery(unsigned device, unsigned first, unsigned last, unsigned workstation,
                         bool flag) = 0;

  virtual bool IsTxRx(unsigned device) = 0;
  virtual int GetDriverMode(unsigned device) = 0;
  virtual bool SetDriverMode(unsigned device, int mode) = 0;

  // Publishes a slot value; workstation 0 addresses everyone.
  virtual bool SendInfoTally(unsigned device, unsigned slot, const wxString& text,
                             unsigned workstation, bool flag1, bool flag2) = 0;
  // Writes a slot as a client (a panel) does.
  virtual bool InfoWrite(unsigned device, unsigned slot, const wxString& text, bool flag) = 0;

  virtual bool StartQueryTallyTransaction(unsigned device, unsigned workstation) = 0;
  virtual bool AddInfoTallyToTransaction(unsigned device, unsigned slot, const wxString& text,
                                         unsigned workstation) = 0;
  virtual bool SendQueryTallyTransaction(unsigned device, unsigned workstation) = 0;

  virtual wxString GetConfigPath() = 0;
  virtual wxString GetLogPath() = 0;
  virtual unsigned GetWorkstation() = 0;
  virtual unsigned GetInternalDeviceId() = 0;
  virtual wxString GetDllVersion() = 0;
  virtual int GetTEVORVersion() = 0;

  virtual wxString DatabaseGetName(unsigned device, unsigned database, unsigned index) = 0;
  // Every name of `device` in `database`, by index, in one ask. False (and `names` empty) when
  // the names cannot be read in bulk: ask name by name instead.
  virtual bool DatabaseGetNames(unsigned device, unsigned database,
                                std::map<unsigned, wxString>* names) = 0;
  virtual bool DatabaseSetName(unsigned device, unsigned database, unsigned index,
                               const wxString& name, bool flag) = 0;
};

// The process's client. Not owned by the caller. Tests install a fake with SetClient.
GXPClient* GetClient();
// Installs `client` (not owned; null clears) as the process's client.
void SetClient(GXPClient* client);

// An event from the hub. Getters follow the client library's names.
class wxNIEvent : public wxEvent {
 public:
  wxNIEvent(wxEventType type = wxEVT_NULL, unsigned device = 0, unsigned slot = 0,
            const wxString& data = wxString(), unsigned workstation = 0)
      : wxEvent(0, type), device_(device), slot_(slot), data_(data), workstation_(workstation) {}

  unsigned GetDevice() const { return device_; }
  unsigned GetSlot() const { return slot_; }
  const wxString& GetData() const { return data_; }
  unsigned GetWorkstation() const { return workstation_; }
  bool IsPollRequest() const { return poll_; }
  unsigned GetMinIndex() const { return min_; }
  unsigned GetMaxIndex() const { return max_; }

  // A poll (true) or query (false) of slots min..max.
  void SetRange(bool poll, unsigned min, unsigned max) {
    poll_ = poll;
    min_ = min;
    max_ = max;
  }

  wxEvent* Clone() const override { return new wxNIEvent(*this); }

 private:
  unsigned device_;
  unsigned slot_;
  wxString data_;
  unsigned workstation_;
  bool poll_ = false;
  unsigned min_ = 0;
  unsigned max_ = 0;
};

wxDECLARE_EVENT(wxEVT_NI_DEVICE, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_DEVICE_POLL, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_DEVICE_TXRX, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_INFO, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_ROUTER, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_GPI, wxNIEvent);
wxDECLARE_EVENT(wxEVT_NI_DISCONNECT, wxNIEvent);
