/*
 * Loads the command configuration for kDevice, then drops the load's log lines and client calls.
 * TakeLines and TakeTallies hand back what has been recorded since and clear it.
 */
#include "protocol/ProtocolTestFixture.h"

#include "load/ConfigurationLoader.h"
#include "support/Fixtures.h"

void ProtocolTestFixture::SetUp() {
  ConfigTestFixture::SetUp();
  manager_->Init(kDevice, true);
  WriteConfiguration(fixture::Commands());
  ConfigurationLoader(kDevice, nullptr, nullptr, nullptr).LoadConfiguration();
  TakeLines();
  client_.Clear();
}

void ProtocolTestFixture::TearDown() { ConfigTestFixture::TearDown(); }

std::vector<wxString> ProtocolTestFixture::TakeLines() {
  std::vector<wxString> lines = Lines();
  ClearLines();
  return lines;
}

std::vector<std::pair<unsigned, wxString>> ProtocolTestFixture::TakeTallies() {
  auto tallies = client_.Tallies();
  client_.Clear();
  return tallies;
}
