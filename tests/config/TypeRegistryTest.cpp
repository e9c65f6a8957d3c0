/*
 * Checks how TypeRegistry::Load reads level, switch and platform types from a configuration
 * document and which of them it keeps. Routers named by a level type are loaded through
 * ksRouterManager. The registry keeps a set of every router it has loaded, and that set only
 * grows, across later loads and across Clear. Switch types refer to level types, and platform
 * types to switch types, by exact name. A reference that fails drops only that entry, and a name
 * already registered keeps its first definition.
 */
#include "config/ConfigTestFixture.h"
#include "config/TypeRegistry.h"

namespace {

using TypeRegistryTest = ConfigTestFixture;

// The expectations compare pointers, so they hold only if the manager returns the same instance
// for a name on every call.
ksRouter* Router(const char* name) {
  return ksRouterManager::Get()->LoadRouterAndDependencies(name, true);
}

// Only the first section and the first type element in it are read; references are exact; the
// first entry of a name or id stays; element names in any case.
const char* const kTypes = R"(
<configuration>
  <Level_Types>
    <level_type name="Audio">
      <router>main</router>
      <note>not a router</note>
      <ROUTER>Main</ROUTER>
      <router>NOWHERE</router>
    </level_type>
    <level_type name="Second"><router>RESERVE</router></level_type>
  </Level_Types>
  <level_types><level_type name="Ignored"><router>RESERVE</router></level_type></level_types>
  <SWITCH_TYPES>
    <Switch_Type name="Stereo" holdoff="15s" snatchback="x">
      <level type="Audio" id="L"/>
      <level type="audio" id="C"/>
      <level type="Second" id="S"/>
      <LEVEL type="Audio" id="R"/>
      <level id="N"/>
    </Switch_Type>
    <switch_type name="Other"/>
  </SWITCH_TYPES>
  <platform_types>
    <PLATFORM_TYPE name="Tx">
      <switch type="Stereo" id="A"/>
      <switch type="stereo" id="B"/>
      <switch type="Other" id="C"/>
    </PLATFORM_TYPE>
  </platform_types>
</configuration>)";

// A router the installation does not describe used to vanish from its level without a word.
TEST_F(TypeRegistryTest, ARouterNotInTheInstallationIsNamedWithItsLevelTypeAndLine) {
  TypeRegistry::Get()->Load(Parse(kTypes));
  EXPECT_EQ(Lines(), (std::vector<wxString>{
                         "TypeRegistry:  Router 'NOWHERE' of level type 'Audio' (line 8) is not "
                         "in the installation: the level type goes without it",
                     }));
}

TEST_F(TypeRegistryTest, LoadKeepsOnlyValidTypesAndReferences) {
  TypeRegistry* registry = TypeRegistry::Get();
  registry->Load(Parse(kTypes));

  // Second is ignored because it is the second level_type element, and the later level_types
  // section is never read.
  ASSERT_EQ(registry->GetLevelTypes().size(), 1u);
  const LevelType& audio = *registry->GetLevelTypes().at("Audio");
  // Router names are upper-cased; a router named twice is listed twice; an unknown one is a
  // null entry of the level and never part of the router set.
  EXPECT_EQ(audio.routers, (std::vector<ksRouter*>{Router("MAIN"), Router("MAIN"), nullptr}));
  EXPECT_EQ(registry->GetRouters(), (TypeRegistry::RouterSet{Router("MAIN")}));

  ASSERT_EQ(registry->GetSwitchTypes().size(), 1u);
  const SwitchType* stereo = registry->FindSwitchType("Stereo");
  ASSERT_NE(stereo, nullptr);
  // holdoff '15s' is read as 15, and snatchback 'x' as 0.
  EXPECT_EQ(stereo->holdoff, 15u);
  EXPECT_EQ(stereo->snatchback, 0u);
  // Only L and R survive. C names 'audio' in the wrong case, S names Second, which was never
  // loaded, and N has no type.
  EXPECT_EQ(stereo->levels,
            (std::map<wxString, LevelType*>{{"L", const_cast<LevelType*>(&audio)},
                                            {"R", const_cast<LevelType*>(&audio)}}));
  EXPECT_EQ(registry->FindSwitchType("stereo"), nullptr);
  // Other is the second switch_type element, so it is never read.
  EXPECT_EQ(registry->FindSwitchType("Other"), nullptr);

  ASSERT_EQ(registry->GetPlatformTypes().size(), 1u);
  const PlatformType* tx = registry->FindPlatformType("Tx");
  ASSERT_NE(tx, nullptr);
  // B names 'stereo' and C names Other, and neither exists.
  EXPECT_EQ(tx->switches, (std::map<wxString, wxString>{{"A", "Stereo"}}));
  EXPECT_EQ(registry->FindPlatformType("tx"), nullptr);
}

TEST_F(TypeRegistryTest, LoadAddsAndFirstEntryOfANameStays) {
  TypeRegistry* registry = TypeRegistry::Get();
  registry->Load(Parse(kTypes));
  registry->Load(Parse(R"(
<configuration>
  <level_types><level_type name="Audio"><router>RESERVE</router></level_type></level_types>
  <switch_types>
    <switch_type name="Mono"><level type="Audio" id="M"/></switch_type>
  </switch_types>
  <platform_types>
    <platform_type name="Tx"><switch type="Mono" id="B"/></platform_type>
  </platform_types>
</configuration>)"));
  registry->Load(Parse(R"(
<configuration>
  <platform_types>
    <platform_type name="Studio">
      <switch type="Mono" id="A"/>
      <switch type="Stereo" id="A"/>
    </platform_type>
  </platform_types>
</configuration>)"));

  // The second "Audio" is dropped, but its router was loaded and stays in the set.
  EXPECT_EQ(registry->GetLevelTypes().at("Audio")->routers.front(), Router("MAIN"));
  EXPECT_EQ(registry->GetRouters(), (TypeRegistry::RouterSet{Router("MAIN"), Router("RESERVE")}));
  const SwitchType* mono = registry->FindSwitchType("Mono");
  ASSERT_NE(mono, nullptr);
  // A switch type without a holdoff attribute gets 0.
  EXPECT_EQ(mono->holdoff, 0u);
  EXPECT_EQ(mono->levels.at("M"), registry->GetLevelTypes().at("Audio").get());
  // The later Tx with switch B is dropped whole and not merged into the first Tx.
  EXPECT_EQ(registry->FindPlatformType("Tx")->switches,
            (std::map<wxString, wxString>{{"A", "Stereo"}}));
  // Within one platform type the first switch of an id stays, even though the second one names a
  // valid switch type.
  EXPECT_EQ(registry->FindPlatformType("Studio")->switches,
            (std::map<wxString, wxString>{{"A", "Mono"}}));
}

TEST_F(TypeRegistryTest, ClearDropsTypesButTheRouterSetOnlyGrows) {
  TypeRegistry* registry = TypeRegistry::Get();
  registry->Load(Parse(kTypes));
  registry->Clear();
  EXPECT_TRUE(registry->GetLevelTypes().empty());
  EXPECT_TRUE(registry->GetSwitchTypes().empty());
  EXPECT_TRUE(registry->GetPlatformTypes().empty());
  // Clear empties all three type maps, but MAIN stays in the router set.
  EXPECT_EQ(registry->GetRouters(), (TypeRegistry::RouterSet{Router("MAIN")}));

  registry->Load(Parse(R"(<configuration><level_types><level_type name="B">
      <router>RESERVE</router></level_type></level_types></configuration>)"));
  // Loading after Clear adds RESERVE beside the MAIN that Clear left.
  EXPECT_EQ(registry->GetRouters(), (TypeRegistry::RouterSet{Router("MAIN"), Router("RESERVE")}));
}

}  // namespace
