/*
 * Builds and tears down the shared state of the configuration tests. SetUp gives each test a fresh
 * temporary folder as the fake client's configuration and log folder. It loads the example
 * installation into the router manager and the workstation list, empties the model singletons, and
 * sends ksLog events through a LogEventSink into one LogBook. TearDown undoes this in reverse. The
 * helpers read the log without its time prefix, keep parsed XML documents alive, and write and
 * list files.
 */
#include "config/ConfigTestFixture.h"

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/sstream.h>

#include <algorithm>

#include "base/ksLog.h"
#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "services/Installation.h"

void RecordingRouterBackend::RouterSwitch(const wxString& router, unsigned source,
                                          unsigned destination) {
  requests.push_back(wxString::Format("SWITCH %s %u>%u", router, source, destination));
}

void RecordingRouterBackend::RouterPoll(const wxString& router, unsigned first, unsigned last) {
  requests.push_back(wxString::Format("POLL %s %u-%u", router, first, last));
}

// Each ksLog event becomes one log book line, with the device tag and the message separated by a
// colon and two blanks.
LogEventSink::LogEventSink(LogBook* log) : log_(log) {
  Bind(wxEVT_KSLOG, [this](ksLogEvent& event) {
    log_->AddLog("%s:  %s", event.GetDevice(), event.GetMessage());
  });
}

void ConfigTestFixture::SetUp() {
  // CreateTempFileName creates a file with a unique name; removing that file frees the name for
  // the folder made next.
  folder_ = wxFileName::CreateTempFileName("varnox-config-");
  wxRemoveFile(folder_);
  ASSERT_TRUE(wxFileName::Mkdir(folder_, 0700));
  client_.configPath = folder_;
  client_.logPath = folder_;
  SetClient(&client_);

  Installation installation;
  ASSERT_TRUE(installation.Load(ExampleFolder()));
  ksRouterManager::Get()->Reset();
  ksRouterManager::Get()->SetInstallation(installation);
  ksRouterManager::Get()->SetBackend(&routers_);
  ksWorkstations::Get()->SetInstallation(installation);
  ksWorkstations::Get()->LoadWorkstations();

  // The singletons are emptied before NetworkManager is initialised for kDevice, so nothing from
  // an earlier test remains in them.
  TypeRegistry::ResetForTests();
  NetworkManager::ResetForTests();
  SourceList::ResetForTests();
  WorkstationList::ResetForTests();
  NetworkManager::Get()->Init(kDevice, true);

  log_ = std::make_unique<LogBook>(nullptr, folder_, "varnox", kDevice);
  log_->SetMaxLines(1000000);  // every line a test makes
  sink_ = std::make_unique<LogEventSink>(log_.get());
  ksLog::Get()->SetTarget(sink_.get());
}

void ConfigTestFixture::TearDown() {
  // Pending log events are handled while the sink is still the target. The sink is destroyed
  // before the log book it points to.
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  ksLog::Get()->SetTarget(nullptr);
  NetworkManager::ResetForTests();
  TypeRegistry::ResetForTests();
  SourceList::ResetForTests();
  WorkstationList::ResetForTests();
  ksRouterManager::Get()->SetBackend(nullptr);
  ksRouterManager::Get()->Reset();
  SetClient(nullptr);
  sink_.reset();
  log_.reset();
  if (!folder_.empty()) wxFileName::Rmdir(folder_, wxPATH_RMDIR_RECURSIVE);
}

std::vector<wxString> ConfigTestFixture::Lines() {
  wxTheApp->ProcessPendingEvents();
  std::vector<wxString> lines;
  for (const wxString& line : log_->GetLines()) {
    // "YYYY-MM-DD HH:MM:SS - " in front of every line.
    lines.push_back(line.Mid(22));
  }
  return lines;
}

void ConfigTestFixture::WriteConfiguration(const wxString& text) {
  ASSERT_TRUE(WriteTextFile(wxString::Format("%s/varnox_%03u.xml", folder_, kDevice), text));
}

wxString ConfigTestFixture::ExampleFolder() {
  return wxString(VARNOX_SOURCE_DIR) + "/examples/config";
}

wxString ConfigTestFixture::ExampleConfiguration() {
  wxFFile file(ExampleFolder() + "/varnox_012.xml", "rb");
  wxString text;
  file.ReadAll(&text, wxConvUTF8);
  return text;
}

const wxXmlNode& ConfigTestFixture::Parse(const wxString& text) {
  auto document = std::make_unique<wxXmlDocument>();
  wxStringInputStream stream(text);
  EXPECT_TRUE(document->Load(stream)) << text;
  documents_.push_back(std::move(document));
  return *documents_.back()->GetRoot();
}

bool WriteTextFile(const wxString& path, const wxString& text) {
  wxFFile file(path, "wb");
  // Close is part of the result, so a write that fails only when the file is closed still reports
  // false.
  return file.IsOpened() && file.Write(text, wxConvUTF8) && file.Close();
}

std::vector<wxString> FilesIn(const wxString& folder) {
  std::vector<wxString> names;
  wxDir dir(folder);
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES); more;
       more = dir.GetNext(&name)) {
    names.push_back(name);
  }
  // Sorted because wxDir returns the names in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}
