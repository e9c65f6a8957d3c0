#include <sys/stat.h>
#include <wx/ffile.h>
#include <wx/filename.h>

#include <functional>

#include "config/WorkstationList.h"
#include "load/ConfigurationLoader.h"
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
  WorkstationList::Get()->SetNetworks(12, "2", WorkstationList::kQuiet);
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

// Writes `bytes` as the file at `path`.
void WriteBytes(const wxString& path, const std::string& bytes) {
  wxFFile out(path, "wb");
  out.Write(bytes.data(), bytes.size());
}

// A whole file of empty records with `texts` put into the records of their slots, byte for
// byte (terminating zeros are the caller's), then cut or padded with zeros to `size` bytes.
std::string Image(const std::map<unsigned, std::string>& texts, size_t size = 4095 * 256) {
  std::string image(4095 * 256, '\0');
  for (const auto& [slot, text] : texts) image.replace((slot - 1) * 256, text.size(), text);
  image.resize(size, '\0');
  return image;
}

// Every fault of the file is one line naming it and what was read instead; what is applied is
// what it always was: the records as far as they are text, empty where the file has none.
TEST_F(StateFileTest, AFileThatIsNotWhatASaveWritesIsNamedWithWhatWasReadInstead) {
  std::map<unsigned, std::string> damaged;
  for (unsigned slot = 2101; slot <= 2113; ++slot) damaged[slot] = "\xff";
  const struct Case {
    const char* name;
    std::function<void(const wxString& path)> make;
    bool read;                       // whether records were applied
    const char* text2101;            // what the record of slot 2101 read as
    std::vector<const char*> lines;  // after "State file '<path>'"
  } cases[] = {
      {"saved",
       [](const wxString& path) {
         WriteBytes(path, Image({{2101, "4321"}}));
       },
       true,
       "4321",
       {}},
      {"missing", [](const wxString&) {}, false, "", {}},
      {"empty",
       [](const wxString& path) { WriteBytes(path, ""); },
       true,
       "",
       {" is empty: every record reads as empty"}},
      {"short",
       [](const wxString& path) {
         WriteBytes(path, Image({{1015, "7"}}, 1015 * 256));
       },
       true,
       "",
       {" is 259840 bytes, short of 1048320: the missing records read as empty"}},
      {"cut within a record",
       [](const wxString& path) {
         WriteBytes(path, Image({{2101, "4321"}}, 2100 * 256 + 2));
       },
       true,
       "43",
       {" is 537602 bytes, short of 1048320: the missing records read as empty"}},
      {"oversized",
       [](const wxString& path) {
         WriteBytes(path, Image({{2101, "4321"}}, 4096 * 256 + 1));
       },
       true,
       "4321",
       {" is 1048577 bytes, more than 1048320: what lies past the last record is not read"}},
      {"folder",
       [](const wxString& path) { wxFileName::Mkdir(path); },
       false,
       "",
       {" is a folder, not a file: the configured settings stay"}},
      // Opening a FIFO for reading waits for a writer: the start would never end.
      {"FIFO",
       [](const wxString& path) { mkfifo(path.fn_str(), 0600); },
       false,
       "",
       {" is a FIFO, not a file: the configured settings stay"}},
      {"damaged records",
       [](const wxString& path) {
         WriteBytes(path, Image({{2101, std::string("43\xc3\x28", 4)},
                                 {2102, std::string(256, 'p')},
                                 {2103, std::string("12\0x", 4)}}));
       },
       true,
       "",
       {": the record of slot 2101 is not UTF-8 text: it reads as empty",
        ": the record of slot 2102 has no terminating zero: its first 255 bytes are read",
        ": the record of slot 2103 holds bytes after its terminating zero: they are not read"}},
      {"many damaged records",
       [&](const wxString& path) { WriteBytes(path, Image(damaged)); },
       true,
       "",
       {": the record of slot 2101 is not UTF-8 text: it reads as empty",
        ": the record of slot 2102 is not UTF-8 text: it reads as empty",
        ": the record of slot 2103 is not UTF-8 text: it reads as empty",
        ": the record of slot 2104 is not UTF-8 text: it reads as empty",
        ": the record of slot 2105 is not UTF-8 text: it reads as empty",
        ": the record of slot 2106 is not UTF-8 text: it reads as empty",
        ": the record of slot 2107 is not UTF-8 text: it reads as empty",
        ": the record of slot 2108 is not UTF-8 text: it reads as empty",
        ": the record of slot 2109 is not UTF-8 text: it reads as empty",
        ": the record of slot 2110 is not UTF-8 text: it reads as empty",
        ": 3 more damaged records read the same way, without a line each"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const wxString path = wxString::Format("%s/dev_%03d.dat", folder_, ++n);
    c.make(path);
    std::map<unsigned, wxString> seen;
    const bool read = StateFile(path, log_.get()).Load([&](unsigned slot, const wxString& text) {
      seen[slot] = text;
    });
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(seen.size(), c.read ? 4095u : 0u) << c.name;
    EXPECT_EQ(seen[2101], c.text2101) << c.name;
    std::vector<wxString> expected;
    for (const char* line : c.lines) expected.push_back("State file '" + path + "'" + line);
    EXPECT_EQ(TakeLines(), expected) << c.name;
  }
}

// Linux refuses reading a process's own memory at address 0: a file that fails midway.
TEST_F(StateFileTest, AReadErrorIsNamedAndTheRestReadsAsEmpty) {
  std::map<unsigned, wxString> seen;
  StateFile("/proc/self/mem", log_.get()).Load([&](unsigned slot, const wxString& text) {
    seen[slot] = text;
  });
  EXPECT_EQ(4095u, seen.size());
  EXPECT_EQ(TakeLines(), (std::vector<wxString>{
                             "State file '/proc/self/mem' cannot be read past byte 0 (Input/output "
                             "error): the records after it read as empty"}));
}

// A save that fails is one line naming the file and the reason, and leaves no temporary file;
// the minute's save does not repeat a failure that has not changed.
TEST_F(StateFileTest, ASaveThatFailsSaysWhereAndWhy) {
  const struct Case {
    const char* name;
    std::function<void(const wxString& path)> make;
    const char* reason;
  } cases[] = {
      {"no folder", [](const wxString&) {},
       "the temporary file cannot be created (No such file "
       "or directory)"},
      {"a folder in its place", [](const wxString& path) { wxFileName::Mkdir(path); },
       "the temporary file cannot take its place (Is a directory)"},
      {"a folder in the temporary file's place",
       [](const wxString& path) { wxFileName::Mkdir(path + ".tmp"); },
       "the temporary file cannot be created (Is a directory)"},
      // Opening a FIFO for writing waits for a reader.
      {"a FIFO in the temporary file's place",
       [](const wxString& path) { mkfifo((path + ".tmp").fn_str(), 0600); },
       "the temporary file cannot be created (No such device or address)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const wxString folder = wxString::Format("%s/%d", folder_, ++n);
    if (n > 1) wxFileName::Mkdir(folder);
    const wxString path = folder + "/dev_012.dat";
    c.make(path);
    StateFile file(path, log_.get());
    EXPECT_FALSE(file.Save()) << c.name;
    EXPECT_FALSE(file.Save(true)) << c.name;
    const wxString line = "Unable to save state file '" + path + "': " + c.reason;
    EXPECT_EQ(TakeLines(), std::vector<wxString>{line}) << c.name;
    EXPECT_FALSE(file.Save()) << c.name;
    EXPECT_EQ(TakeLines(), std::vector<wxString>{line}) << c.name;
    EXPECT_FALSE(wxFileName::FileExists(path + ".tmp")) << c.name;
  }

  // Once it saves again, the next failure is news, for the minute's save too.
  const wxString path = folder_ + "/dev_012.dat";
  wxFileName::Mkdir(path);
  StateFile file(path, log_.get());
  EXPECT_FALSE(file.Save(true));
  wxFileName::Rmdir(path);
  EXPECT_TRUE(file.Save(true));
  wxRemoveFile(path);
  wxFileName::Mkdir(path);
  EXPECT_FALSE(file.Save(true));
  EXPECT_EQ(TakeLines(),
            std::vector<wxString>(2, "Unable to save state file '" + path +
                                         "': the temporary file cannot take its place (Is a "
                                         "directory)"));
}

}  // namespace
