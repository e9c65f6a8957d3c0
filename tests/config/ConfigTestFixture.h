// Shared set-up of the configuration tests: a fake client whose configuration folder is a fresh
// temporary folder, the example installation's routers and workstation names, empty model
// singletons, and one log book that receives both the direct lines and the tagged ksLog lines
// (as "Tag:  message", in the order the driver would show them).
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

#include <memory>
#include <vector>

#include "log/LogBook.h"
#include "services/ksRouter.h"
#include "support/FakeGXPClient.h"

// Records what would go to the simulated routers.
class RecordingRouterBackend : public RouterBackend {
 public:
  void RouterSwitch(const wxString& router, unsigned source, unsigned destination) override;
  void RouterPoll(const wxString& router, unsigned first, unsigned last) override;
  // "POLL MAIN 3-3", "SWITCH MAIN 1>3", in order.
  std::vector<wxString> requests;
};

// Turns ksLog events into lines of a log book, as the driver does.
class LogEventSink : public wxEvtHandler {
 public:
  explicit LogEventSink(LogBook* log);

 private:
  LogBook* log_;
};

class ConfigTestFixture : public testing::Test {
 protected:
  static constexpr unsigned kDevice = 12;

  void SetUp() override;
  void TearDown() override;

  // The log lines so far, after the pending log events are handled, without the time prefix.
  std::vector<wxString> Lines();
  void ClearLines() { log_->Clear(); }

  // Writes `text` as the device's configuration file in the configuration folder.
  void WriteConfiguration(const wxString& text);
  // The example configuration's text.
  static wxString ExampleConfiguration();
  static wxString ExampleFolder();
  // Parses `text`; the root element stays valid as long as the fixture.
  const wxXmlNode& Parse(const wxString& text);

  wxString folder_;  // the configuration folder
  FakeGXPClient client_;
  RecordingRouterBackend routers_;
  std::unique_ptr<LogBook> log_;
  std::unique_ptr<LogEventSink> sink_;
  std::vector<std::unique_ptr<wxXmlDocument>> documents_;
};

// Writes `text` to `path`; false when that fails.
bool WriteTextFile(const wxString& path, const wxString& text);
// Every file name in `folder`, sorted.
std::vector<wxString> FilesIn(const wxString& folder);
