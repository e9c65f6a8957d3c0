/*
 * Checks where the programs keep configuration, state and logs. A program in the system program
 * folder gets system folders, and any other program gets folders under the home directory.
 * Environment variables override each default. The state file goes to the state folder, or beside
 * the configuration when that folder is empty.
 */
#include <gtest/gtest.h>
#include <wx/utils.h>

#include <string>

#include "services/ClientSettings.h"
#include "services/DefaultFolders.h"
#include "shell/StateFile.h"
#include "support/ScopedEnvironment.h"

namespace {

TEST(DefaultFoldersTest, InstalledProgramsUseTheSystemFoldersOthersTheHome) {
  const DefaultFolders system = DefaultFolders::For(true, "/home/op");
  EXPECT_EQ(system.config, "/etc/varnox");
  EXPECT_EQ(system.state, "/var/lib/varnox");
  EXPECT_EQ(system.log, "/var/log/varnox");
  const DefaultFolders home = DefaultFolders::For(false, "/home/op");
  EXPECT_EQ(home.config, "/home/op/.config/varnox");
  EXPECT_EQ(home.state, "");  // the state file stays beside the configuration
  EXPECT_EQ(home.log, "/home/op/.local/state/varnox/log");
}

// A program counts as installed only when it sits directly in kSystemProgramFolder; a subfolder, a
// folder whose name merely starts with it, or an empty path does not.
TEST(DefaultFoldersTest, OnlyAProgramInThePackagesFolderIsInstalled) {
  const std::string folder = DefaultFolders::kSystemProgramFolder;
  const struct {
    std::string executable;
    bool installed;
  } cases[] = {
      {folder + "/varnoxd", true},
      {folder + "/gxp-hub", true},
      {"/work/varnox/build/varnoxd", false},
      {folder + "/sub/varnoxd", false},
      {folder + "x/varnoxd", false},
      {"/usr/local/bin/varnoxd", folder == "/usr/local/bin"},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(DefaultFolders::IsSystemProgram(c.executable), c.installed);
  }
  // The test binary itself runs from the build.
  EXPECT_NE(DefaultFolders::ForThisProcess().config, "/etc/varnox");
}

TEST(DefaultFoldersTest, TheEnvironmentOverridesEveryDefault) {
  const DefaultFolders system = DefaultFolders::For(true, "/home/op");
  {
    // With the three variables cleared, every path keeps the system default.
    ScopedEnvironment unset(
        {{"GXP_CONFIG_PATH", ""}, {"GXP_LOG_PATH", ""}, {"VARNOX_STATE_PATH", ""}});
    const ClientSettings settings = ClientSettings::FromEnvironment(system);
    EXPECT_EQ(settings.configPath, "/etc/varnox");
    EXPECT_EQ(settings.logPath, "/var/log/varnox");
    EXPECT_EQ(settings.statePath, "/var/lib/varnox");
  }
  ScopedEnvironment set({{"GXP_CONFIG_PATH", "/srv/cfg"},
                         {"GXP_LOG_PATH", "/srv/log"},
                         {"VARNOX_STATE_PATH", "/srv/state"}});
  const ClientSettings settings = ClientSettings::FromEnvironment(system);
  EXPECT_EQ(settings.configPath, "/srv/cfg");
  EXPECT_EQ(settings.logPath, "/srv/log");
  EXPECT_EQ(settings.statePath, "/srv/state");
}

TEST(DefaultFoldersTest, TheStateFileGoesToTheStateFolderWhenOneIsSet) {
  // The file name is "dev_" plus the workstation number padded to three digits, so workstation 12
  // gives dev_012.dat and 7 gives dev_007.dat.
  EXPECT_EQ(StateFile::PathFor("/var/lib/varnox", "/etc/varnox", 12),
            "/var/lib/varnox/dev_012.dat");
  EXPECT_EQ(StateFile::PathFor("", "/home/op/.config/varnox", 7),
            "/home/op/.config/varnox/dev_007.dat");
}

}  // namespace
