// SPDX-License-Identifier: MIT
// Lite mode: the heavy-mod filter, the lowered options with their backup, and
// the Iris shader switch, all put back when lite mode goes off.
#include "pack/lite.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

TEST(LiteSkipped, OnlyModsWhoseNameHoldsAnEntry) {
  Manifest m;
  m.LiteSkip = {"Shader", "", "ОПТИ"};
  struct Case {
    std::string path;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"mods/MyShaderPack.jar", true},
      {"MODS/shader.jar", true},
      {"mods/sub/shaders-extra.jar", true},
      {"mods/light.jar", false},        // the empty entry matches nothing
      {"config/shader.txt", false},     // not under mods/
      {"mods", false},
      {"mods/", false},
      {"shaderpacks/mods/shader.jar", false},
      {"mods/шейдеры-опти.jar", true},  // Cyrillic compared in small letters too
      {"modsshader.jar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(liteSkipped(m, c.path), c.skipped);
  }
  EXPECT_FALSE(liteSkipped(Manifest{}, "mods/shader.jar"));
}

class Lite : public ::testing::Test {
 protected:
  Lite() {
    paths.data = box / "data";
    paths.game = paths.data / "game";
    paths.cache = paths.data / "cache";
    fs::create_directories(paths.game / "config");
  }
  std::string options() const { return readFile(optionsPath(paths)); }
  std::string backup() const { return readFile(liteBackupPath(paths)); }
  std::string iris() const { return readFile(irisPath(paths)); }

  support::Sandbox box{"lite"};
  Paths paths;
};

TEST_F(Lite, OnAndOffRestoresEveryValueInItsPlace) {
  const std::string before = "version:3700\r\nrenderDistance:12\r\nlang:ru_ru\r\nnote without a key\r\n\r\n";
  writeFile(optionsPath(paths), before);
  applyLite(paths, true);
  EXPECT_EQ(options(),
            "version:3700\nrenderDistance:6\nlang:ru_ru\nnote without a key\nsimulationDistance:6\ngraphicsMode:0\n"
            "particles:1\nentityShadows:false\nrenderClouds:\"false\"\nbiomeBlendRadius:0\nmipmapLevels:0\n");
  EXPECT_EQ(backup(),
            R"({"biomeBlendRadius":"\u0000","entityShadows":"\u0000","graphicsMode":"\u0000","iris":"",)"
            R"("mipmapLevels":"\u0000","particles":"\u0000","renderClouds":"\u0000","renderDistance":"12",)"
            R"("simulationDistance":"\u0000"})");

  // The player changes an option in the game; the next play lowers it again
  // and the backup keeps the values from before the first time.
  writeFile(optionsPath(paths), "renderDistance:32\nversion:3700\n");
  const std::string firstBackup = backup();
  applyLite(paths, true);
  EXPECT_EQ(backup(), firstBackup);
  EXPECT_TRUE(options().starts_with("renderDistance:6\nversion:3700\n")) << options();

  applyLite(paths, false);
  EXPECT_EQ(options(), "renderDistance:12\nversion:3700\n");
  EXPECT_FALSE(fs::exists(liteBackupPath(paths)));
}

TEST_F(Lite, OffWithoutABackupChangesNoByte) {
  const std::string before = "renderDistance:6\r\nparticles:1\r\n";
  writeFile(optionsPath(paths), before);
  writeFile(irisPath(paths), "enableShaders=false\n");
  applyLite(paths, false);
  EXPECT_EQ(options(), before);
  EXPECT_EQ(iris(), "enableShaders=false\n");
  EXPECT_FALSE(fs::exists(liteBackupPath(paths)));
}

TEST_F(Lite, AbsentKeysAreRemovedEverywhere) {
  applyLite(paths, true);  // no options.txt at all: every key absent before
  writeFile(optionsPath(paths), readFile(optionsPath(paths)) + "particles:2\nfov:0.5\n");
  applyLite(paths, false);
  EXPECT_EQ(options(), "fov:0.5\n");
}

TEST_F(Lite, ShadersGoOffAndComeBack) {
  writeFile(irisPath(paths), "maxShadowRenderDistance=4\r\nenableShaders=true\r\nshaderPack=x.zip\r\n");
  EXPECT_EQ(irisState(paths), "true");
  applyLite(paths, true);
  EXPECT_EQ(iris(), "maxShadowRenderDistance=4\nenableShaders=false\nshaderPack=x.zip\n");
  EXPECT_NE(backup().find(R"("iris":"true")"), std::string::npos) << backup();
  applyLite(paths, false);
  EXPECT_EQ(iris(), "maxShadowRenderDistance=4\nenableShaders=true\nshaderPack=x.zip\n");

  // Shaders that were off stay off after lite mode.
  writeFile(irisPath(paths), "enableShaders=false");
  applyLite(paths, true);
  applyLite(paths, false);
  EXPECT_EQ(iris(), "enableShaders=false");
}

TEST_F(Lite, IrisSettingsFile) {
  EXPECT_EQ(irisState(paths), "");
  setIris(paths, true);  // never created
  EXPECT_FALSE(fs::exists(irisPath(paths)));

  struct Case {
    std::string before;
    bool on;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"a=b\n", false, "a=b\n\nenableShaders=false"},  // a last empty part stays
      {"a=b", true, "a=b\nenableShaders=true"},
      {"", true, "\nenableShaders=true"},
      {"enableShaders=true\nx=1\nenableShaders=maybe\n", false, "enableShaders=false\nx=1\nenableShaders=false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    writeFile(irisPath(paths), c.before);
    setIris(paths, c.on);
    EXPECT_EQ(iris(), c.after);
  }
}

TEST_F(Lite, UnreadableBackupCountsAsPresentAndEmpty) {
  writeFile(optionsPath(paths), "renderDistance:6\n");
  writeFile(liteBackupPath(paths), "not json");
  applyLite(paths, false);  // restores nothing, and lite mode is over
  EXPECT_EQ(options(), "renderDistance:6\n");
  EXPECT_FALSE(fs::exists(liteBackupPath(paths)));
}

}  // namespace
}  // namespace telvo::pack
