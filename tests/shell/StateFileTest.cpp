#include <wx/ffile.h>
#include <wx/filename.h>

#include "config/ConfigurationLoader.h"
#include "config/WorkstationList.h"
#include "protocol/ProtocolTestFixture.h"
#include "protocol/SlotDispatcher.h"
#include "shell/StateFile.h"

namespace {

class StateFileTest : public ProtocolTestFixture {
 protected:
  void ApplyAll(const StateFile& file) {
    PollState state;
    SlotDispatcher dispatcher(kDevice, 1000, &client_, log_.get(), &state, {});
    file.Load(
        [&](unsigned slot, const wxString& text) { dispatcher.ApplySlotValue(slot, text, false); });
  }
  // Empties the model and loads the same configuration again, as a restart does.
  void Restart() {
    NetworkManager::Get()->Clear();
    ConfigTestFixture::TearDown();
    ProtocolTestFixture::SetUp();
  }
  wxString Path() const { return folder_ + "/dev_012.dat"; }
  // Saves, restarts (a fresh folder) and puts the saved file back.
  std::string SaveAndRestart() {
    EXPECT_TRUE(StateFile(Path()).Save());
    std::string saved;
    {
      wxFFile in(Path(), "rb");
      saved.resize(in.Length());
      in.Read(saved.data(), saved.size());
    }
    Restart();
    wxFFile(Path(), "wb").Write(saved.data(), saved.size());
    return saved;
  }
};

TEST_F(StateFileTest, SettingsSurviveARestart) {
  manager_->SetSustainingSource(101, 7, "Stereo", false);
  manager_->SetPlatformSource(4, "7,101:x", false);
  manager_->SetNetworkPin(2, "4321");
  manager_->Offer(102, 50, true);  // handover state is not kept
  ASSERT_TRUE(StateFile(Path()).Save());
  EXPECT_EQ(4095u * 256u, wxFileName::GetSize(Path()).GetValue());

  std::string saved;
  {
    wxFFile in(Path(), "rb");
    saved.resize(in.Length());
    in.Read(saved.data(), saved.size());
  }
  Restart();
  ASSERT_EQ(-2, manager_->FindSwitch(101)->GetSustainingSource());
  wxFFile(Path(), "wb").Write(saved.data(), saved.size());
  ApplyAll(StateFile(Path()));
  EXPECT_EQ(7, manager_->FindSwitch(101)->GetSustainingSource());
  EXPECT_EQ("7,101:x", manager_->GetSlotValue(2004));
  EXPECT_EQ("4321", manager_->GetSlotValue(2102));
  EXPECT_EQ(SwitchState::Normal, manager_->FindSwitch(102)->GetState());
}

TEST_F(StateFileTest, ShortFileReadsAsEmptyRecords) {
  {
    wxFFile out(Path(), "wb");
    std::string image(1015 * 256, '\0');  // up to the record of slot 1015
    image[1014 * 256] = '7';
    out.Write(image.data(), image.size());
  }
  std::map<unsigned, wxString> seen;
  StateFile(Path()).Load([&](unsigned slot, const wxString& text) { seen[slot] = text; });
  EXPECT_EQ(4095u, seen.size());
  EXPECT_EQ("7", seen[1015]);
  EXPECT_EQ("", seen[3001]);
}

TEST_F(StateFileTest, MissingFileAppliesNothing) {
  bool applied = false;
  EXPECT_FALSE(StateFile(Path()).Load([&](unsigned, const wxString&) { applied = true; }));
  EXPECT_FALSE(applied);
}

TEST_F(StateFileTest, UnwritableFolderFailsWithoutATrace) {
  EXPECT_FALSE(StateFile(folder_ + "/missing/dev_012.dat").Save());
  EXPECT_FALSE(wxFileName::DirExists(folder_ + "/missing"));
}

TEST_F(StateFileTest, PlatformSourceZeroAndLongTextsSurviveARestart) {
  manager_->SetPlatformSource(0, "7:zero", false);
  // 254 letters and a two-byte character: 256 bytes, one more than a record holds.
  const wxString pin = wxString('a', 254) + wxString::FromUTF8("\xc3\xa9");
  manager_->SetNetworkPin(1, pin);
  SaveAndRestart();
  ApplyAll(StateFile(Path()));
  EXPECT_EQ("7:zero", manager_->GetSlotValue(2000));
  EXPECT_EQ(wxString('a', 254), manager_->GetSlotValue(2101));
}

TEST_F(StateFileTest, TextsAreCutAtWholeCharacters) {
  const struct {
    std::string text;
    size_t kept;
  } cases[] = {
      {std::string(255, 'a'), 255},
      {std::string(300, 'a'), 255},
      {std::string(254, 'a') + "\xc3\xa9", 254},          // two-byte character at the edge
      {std::string(253, 'a') + "\xe2\x82\xac", 253},      // three bytes
      {std::string(252, 'a') + "\xf0\x9f\x8e\xb5", 252},  // four bytes
      {std::string(253, 'a') + "\xc3\xa9" + "b", 255},    // the character fits, 'b' does not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kept, StateFile::FittingLength(c.text.data(), c.text.size())) << c.text.size();
  }
}

TEST_F(StateFileTest, EmptyWorkstationRecordKeepsTheConfiguredNetworks) {
  WorkstationList::Get()->SetNetworks(12, "2", true);
  SaveAndRestart();
  {
    // Workstation 11's record empty, as in a file written before it was configured.
    wxFFile file(Path(), "r+b");
    const std::string empty(256, '\0');
    file.Seek((3011 - 1) * 256);
    file.Write(empty.data(), empty.size());
  }
  ApplyAll(StateFile(Path()));
  EXPECT_EQ("1", WorkstationList::Get()->GetNetworksText(11));
  EXPECT_EQ("2", WorkstationList::Get()->GetNetworksText(12));
}

}  // namespace
