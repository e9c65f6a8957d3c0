/*
 * Checks DeviceSettings, which reads a device's own ini file (dev_003.ini for device 3) and keeps
 * window layout and log switches in a shared user file under a per-device group. Every read goes
 * through a newly built object from For(), so a value only survives if it went to a file. Cases
 * cover defaults when nothing is stored, per-device separation, maximised windows and resetting.
 * They also cover the hash-key secret, the service workstation and the region window with their
 * problem lines, and whether the defaults the README prints match those the code returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/ffile.h>
#include <wx/tokenzr.h>

#include <map>

#include "shell/DeviceSettings.h"
#include "support/TestFolder.h"

namespace {

class DeviceSettingsTest : public testing::Test {
 protected:
  // Each call builds a fresh object over the same folder, product name and user.conf, so nothing
  // is carried over in memory between reads.
  DeviceSettings For(unsigned device) const {
    return DeviceSettings(folder_.Path(), "varnox", device, folder_.File("user.conf"));
  }
  TestFolder folder_;
};

TEST_F(DeviceSettingsTest, MaxLogFromTheIniFile) {
  struct Case {
    const char* ini;  // null: no file
    unsigned maxLog;
  };
  // MaxLog falls back to 1000 when the file, the [General] group or a numeric value is missing.
  const Case cases[] = {
      {nullptr, 1000},
      {"[Other]\nMaxLog=5\n", 1000},
      {"[General]\nMaxLog=250\n", 250},
      {"[General]\nMaxLog=many\n", 1000},
  };
  for (const Case& c : cases) {
    // Removing the file first keeps each case independent of the file the previous case wrote.
    wxRemoveFile(folder_.File("dev_003.ini"));
    if (c.ini) folder_.Write("dev_003.ini", c.ini);
    const DeviceSettings settings = For(3);
    EXPECT_EQ(c.ini != nullptr, settings.IniExists()) << (c.ini ? c.ini : "none");
    EXPECT_EQ(c.maxLog, settings.ReadMaxLog()) << (c.ini ? c.ini : "none");
  }
  EXPECT_EQ(folder_.File("dev_003.ini"), For(3).GetIniPath());
}

TEST_F(DeviceSettingsTest, LayoutDefaultsWhenNothingIsStored) {
  // With nothing stored the window is 600 by 400 at 10,10, not maximised, with no column widths,
  // and both log switches are off.
  const WindowLayout layout = For(1).ReadLayout(3);
  EXPECT_EQ(600, layout.width);
  EXPECT_EQ(400, layout.height);
  EXPECT_EQ(10, layout.posX);
  EXPECT_EQ(10, layout.posY);
  EXPECT_FALSE(layout.maximised);
  EXPECT_TRUE(layout.columnWidths.empty());
  EXPECT_FALSE(For(1).ReadLogToFile());
  EXPECT_FALSE(For(1).ReadVerbose());
}

TEST_F(DeviceSettingsTest, DevicesKeepSeparateLayouts) {
  WindowLayout one;
  one.width = 800;
  one.posX = 40;
  one.columnWidths = {{0, 90}, {2, 120}};
  one.tabSelection = 2;
  For(1).WriteLayout(one, true);
  For(1).WriteLogSwitches(true, false);
  WindowLayout two;
  two.width = 1024;
  two.maximised = true;
  For(2).WriteLayout(two, true);
  For(2).WriteLogSwitches(false, true);

  EXPECT_EQ(800, For(1).ReadLayout(3).width);
  EXPECT_EQ(40, For(1).ReadLayout(3).posX);
  EXPECT_FALSE(For(1).ReadLayout(3).maximised);
  EXPECT_EQ((std::map<int, int>{{0, 90}, {2, 120}}), For(1).ReadLayout(3).columnWidths);
  EXPECT_TRUE(For(1).ReadLogToFile());
  EXPECT_FALSE(For(1).ReadVerbose());
  EXPECT_EQ(1024, For(2).ReadLayout(3).width);
  EXPECT_TRUE(For(2).ReadLayout(3).maximised);
  EXPECT_FALSE(For(2).ReadLogToFile());
  EXPECT_TRUE(For(2).ReadVerbose());
  // Device 1's layout is stored in the group [001/Layout] of the shared user file, the device
  // number padded to three digits.
  EXPECT_NE(wxNOT_FOUND, folder_.Read("user.conf").Find("[001/Layout]"));
}

TEST_F(DeviceSettingsTest, MaximisedCloseKeepsTheLastNormalSize) {
  WindowLayout normal;
  normal.width = 700;
  For(4).WriteLayout(normal, true);
  WindowLayout maximised;
  maximised.width = 1920;
  maximised.maximised = true;
  // With the second argument false, the width of 1920 is not stored but the maximised flag is, so
  // reading back gives the last normal width of 700 with the window maximised.
  For(4).WriteLayout(maximised, false);
  EXPECT_EQ(700, For(4).ReadLayout(3).width);
  EXPECT_TRUE(For(4).ReadLayout(3).maximised);
}

TEST_F(DeviceSettingsTest, ResetRewritesSizePositionAndTabOnly) {
  WindowLayout stored;
  stored.width = 900;
  stored.height = 700;
  stored.posX = 300;
  stored.posY = 200;
  stored.maximised = true;
  stored.columnWidths = {{1, 77}};
  stored.tabSelection = 2;
  For(5).WriteLayout(stored, true);
  For(6).WriteLayout(stored, true);

  // The reset puts size back to 600 by 400 and position at 0,0 rather than the 10,10 of an empty
  // store, and keeps the maximised flag and column widths as stored.
  For(5).ResetLayout();

  const WindowLayout reset = For(5).ReadLayout(3);
  EXPECT_EQ(600, reset.width);
  EXPECT_EQ(400, reset.height);
  EXPECT_EQ(0, reset.posX);
  EXPECT_EQ(0, reset.posY);
  EXPECT_TRUE(reset.maximised);
  EXPECT_EQ((std::map<int, int>{{1, 77}}), reset.columnWidths);
  EXPECT_EQ(900, For(6).ReadLayout(3).width);  // another device is untouched
}

// The cipher's secret, the service workstation and the response window: each entry that is
// missing keeps its default, each unusable one too with one line that does not repeat it.
TEST_F(DeviceSettingsTest, RegionAndCrashSettingsFromTheIniFile) {
  // Built-in secret values are the expected results wherever an entry is missing or refused.
  const HashKeyCipherSecret builtIn = HashKeyCipherSecret::Default();
  struct Case {
    const char* ini;
    int mode;  // of the ini file
    std::string passPhrase;
    std::uint32_t salt1, salt2;
    unsigned service;
    // The file gives the window in seconds: ResponseWindow=4 reads as 4000, and the default is
    // 25000.
    unsigned window;  // milliseconds
    std::vector<wxString> problems;
  };
  const wxString path = folder_.File("dev_007.ini");
  // Cases in order: only [General], so every default applies; valid values, with Salt2 at the
  // largest 32-bit number; a readable file whose phrase is still used, with a warning; every entry
  // unusable, each keeping its default and adding one line. ServiceWorkstation=0 is refused as
  // outside 1–999 even though 0 is what a missing entry gives.
  const Case cases[] = {
      {"[General]\n", 0600, builtIn.passPhrase, builtIn.salt[0], builtIn.salt[1], 0, 25000, {}},
      {"[HashKey]\nPassPhrase=Another phrase\nSalt1=7\nSalt2=4294967295\n[General]\n"
       "ServiceWorkstation=900\n[Regions]\nResponseWindow=4\n",
       0600,
       "Another phrase",
       7,
       4294967295u,
       900,
       4000,
       {}},
      {"[HashKey]\nPassPhrase=Readable\n",
       0644,
       "Readable",
       builtIn.salt[0],
       builtIn.salt[1],
       0,
       25000,
       {path + " holds the hash-key pass phrase but other users may read it"}},
      {"[HashKey]\nPassPhrase=\nSalt1=-1\nSalt2=4294967296\n[General]\nServiceWorkstation=0\n"
       "[Regions]\nResponseWindow=soon\n",
       0600,
       builtIn.passPhrase,
       builtIn.salt[0],
       builtIn.salt[1],
       0,
       25000,
       {"Setting /HashKey/PassPhrase of " + path + " is empty; the built-in pass phrase is used",
        "Setting /HashKey/Salt1 of " + path + " is not a number from 0 to 4294967295",
        "Setting /HashKey/Salt2 of " + path + " is not a number from 0 to 4294967295",
        "Setting /General/ServiceWorkstation of " + path + " is not a number from 1 to 999",
        "Setting /Regions/ResponseWindow of " + path + " is not a number from 1 to 600"}},
  };
  for (const Case& c : cases) {
    folder_.Write("dev_007.ini", c.ini);
    // The mode is set for every case because only the 0644 case may draw the readability warning;
    // a failed chmod stops the test.
    ASSERT_EQ(0, chmod(path.fn_str(), c.mode));
    // One list collects the problems of all three reads, in call order: hash key, service
    // workstation, response window.
    std::vector<wxString> problems;
    const HashKeyCipherSecret secret = For(7).ReadHashKeySecret(&problems);
    EXPECT_EQ(c.passPhrase, secret.passPhrase) << c.ini;
    EXPECT_EQ(c.salt1, secret.salt[0]) << c.ini;
    EXPECT_EQ(c.salt2, secret.salt[1]) << c.ini;
    EXPECT_EQ(c.service, For(7).ReadServiceWorkstation(&problems)) << c.ini;
    EXPECT_EQ(c.window, For(7).ReadRegionResponseWindow(&problems)) << c.ini;
    EXPECT_EQ(c.problems, problems) << c.ini;
  }
}

// The README shows the device ini file's settings "as the defaults, used when a setting is
// missing": every value it shows there must be what the driver uses when the file lacks it.
TEST_F(DeviceSettingsTest, TheDefaultsTheReadmeShowsAreTheDefaults) {
  wxString readme;
  ASSERT_TRUE(wxFFile(VARNOX_SOURCE_DIR "/README.md", "rb").ReadAll(&readme, wxConvUTF8));
  const int said = readme.Find("The values shown are the defaults");
  ASSERT_NE(wxNOT_FOUND, said);
  const wxString before = readme.Left(static_cast<size_t>(said));
  // The block checked is the last ini fence before the sentence saying the values shown are the
  // defaults.
  const size_t block = before.rfind("```ini");
  ASSERT_NE(wxString::npos, block);
  std::map<wxString, wxString> shown;  // "/Group/Key" -> value
  wxString group;
  wxStringTokenizer lines(before.Mid(block).AfterFirst('\n'), "\n");
  while (lines.HasMoreTokens()) {
    // Text after ';' is dropped as a comment. The closing fence ends the block, [Group] lines set
    // the group, and Key=value lines are stored under /Group/Key.
    const wxString line = lines.GetNextToken().BeforeFirst(';').Trim().Trim(false);
    if (line.StartsWith("```")) break;
    if (line.StartsWith("[")) {
      group = line.AfterFirst('[').BeforeFirst(']');
    } else if (line.Contains("=")) {
      shown["/" + group + "/" + line.BeforeFirst('=')] = line.AfterFirst('=');
    }
  }
  ASSERT_FALSE(shown.empty());

  // A file with only [General] leaves every entry checked here missing.
  folder_.Write("dev_007.ini", "[General]\n");
  std::vector<wxString> problems;
  const HashKeyCipherSecret secret = For(7).ReadHashKeySecret(&problems);
  const unsigned service = For(7).ReadServiceWorkstation(&problems);
  // The window is compared in seconds, so 25000 milliseconds becomes "25"; a service workstation
  // of 0 is shown as "(none)".
  const std::map<wxString, wxString> defaults = {
      {"/HashKey/PassPhrase", wxString::FromUTF8(secret.passPhrase.c_str())},
      {"/HashKey/Salt1", wxString::Format("%u", secret.salt[0])},
      {"/HashKey/Salt2", wxString::Format("%u", secret.salt[1])},
      // No service workstation is 0; no value written can say so.
      {"/General/ServiceWorkstation", service ? wxString::Format("%u", service) : "(none)"},
      {"/Regions/ResponseWindow",
       wxString::Format("%u", For(7).ReadRegionResponseWindow(&problems) / 1000)},
  };
  for (const auto& [key, value] : shown) {
    // Every key the README shows must be one of these five; an unknown key fails rather than being
    // skipped.
    ASSERT_EQ(1u, defaults.count(key)) << key;
    EXPECT_EQ(defaults.at(key), value) << key;
  }
}

}  // namespace
