// SPDX-License-Identifier: MIT
// The version description format: rules, Maven paths, library keys, the
// decoding of descriptions and asset indexes, and the pack server's mirror.
#include "install/version.hpp"

#include <gtest/gtest.h>

#include "install/vanilla.hpp"
#include "support/sandbox.hpp"

namespace telvo::install {
namespace {

using json::Json;

Rule rule(std::string action, std::map<std::string, std::string> os = {}, std::map<std::string, bool> features = {}) {
  return Rule{std::move(action), std::move(os), std::move(features)};
}

TEST(Rules, LastMatchingRuleDecides) {
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    Features features;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no rules", {}, {}, true},
      {"allow for windows", {rule("allow", {{"name", "windows"}})}, {}, true},
      {"allow for another system only", {rule("allow", {{"name", "osx"}})}, {}, false},
      {"allow, then disallow for windows", {rule("allow"), rule("disallow", {{"name", "windows"}})}, {}, false},
      {"allow, then disallow for osx", {rule("allow"), rule("disallow", {{"name", "osx"}})}, {}, true},
      {"lone disallow for another system matches nothing", {rule("disallow", {{"name", "linux"}})}, {}, false},
      {"x86 never matches", {rule("allow", {{"arch", "x86"}})}, {}, false},
      {"allow, then disallow on x86", {rule("allow"), rule("disallow", {{"arch", "x86"}})}, {}, true},
      {"another arch is no condition", {rule("allow", {{"name", "windows"}, {"arch", "x86_64"}})}, {}, true},
      {"an action other than allow disallows", {rule("Allow")}, {}, false},
      {"empty action disallows", {rule("allow"), rule("")}, {}, false},
      {"feature wanted true, map empty", {rule("allow", {}, {{"is_demo_user", true}})}, {}, false},
      {"feature wanted false, map empty", {rule("allow", {}, {{"is_demo_user", false}})}, {}, true},
      {"feature wanted true, map false", {rule("allow", {}, {{"f", true}})}, {{"f", false}}, false},
      {"feature wanted true, map true", {rule("allow", {}, {{"f", true}})}, {{"f", true}}, true},
      {"two features, one missing", {rule("allow", {}, {{"a", true}, {"b", true}})}, {{"a", true}}, false},
      {"feature and system both hold", {rule("allow", {{"name", "windows"}}, {{"f", true}})}, {{"f", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rulesAllow(c.rules, c.features, "windows"), c.allowed);
  }
}

TEST(Rules, SystemNameIsThePlatformsUnlessGiven) {
  const std::vector<Rule> linuxOnly = {rule("allow", {{"name", "linux"}})};
  EXPECT_FALSE(rulesAllow(linuxOnly, {}, "windows"));
  EXPECT_TRUE(rulesAllow(linuxOnly, {}, "linux"));
  EXPECT_EQ(rulesAllow(linuxOnly, {}), platform::gameOS() == "linux");
}

TEST(Maven, Paths) {
  struct Case {
    const char* coordinate;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"org.ow2.asm:asm:9.7", "org/ow2/asm/asm/9.7/asm-9.7.jar"},
      {"g.h:a:1.0:c", "g/h/a/1.0/a-1.0-c.jar"},
      {"g.h:a:1.0@zip", "g/h/a/1.0/a-1.0.zip"},
      {"g.h:a:1.0:c@zip", "g/h/a/1.0/a-1.0-c.zip"},
      {"g:a:1:c:extra", "g/a/1/a-1-c.jar"},
      {"g:a@zip", ""},
      {"g:a", ""},
      {"g", ""},
      {"", ""},
      {"g:a:1@", "g/a/1/a-1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinate);
    EXPECT_EQ(mavenPath(c.coordinate), c.path);
  }
}

TEST(Maven, LibraryKeys) {
  struct Case {
    const char* coordinate;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"g:a:1.0", "g:a"},
      {"g:a:2.0", "g:a"},
      {"g:a:1.0:natives-windows", "g:a:natives-windows"},
      {"g:a:1:c@zip", "g:a:c"},
      {"g:a", "g:a"},
      {"g:a@zip", "g:a"},
      {"plain", "plain"},
      {"plain@zip", "plain@zip"},
      {"", ""},
      {"g:a:1:c:d", "g:a:c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinate);
    EXPECT_EQ(libKey(c.coordinate), c.key);
  }
}

TEST(Description, DecodesTheFieldsItUses) {
  const char* text = R"({
    "id": "1.21.1", "inheritsFrom": "p", "mainClass": "net.minecraft.client.main.Main", "type": "release",
    "unknown": {"anything": [1, 2]}, "minecraftArguments": "--old style",
    "arguments": {"game": ["--username", "${auth_player_name}", {"rules": [], "value": "x"}, 5],
                  "jvm": [{"rules": [{"action": "allow", "os": {"name": "windows"}}], "values": ["a", "b"]}]},
    "assetIndex": {"id": "17", "sha1": "ab", "size": 123, "totalSize": 9, "url": "http://x/17.json"},
    "downloads": {"client": {"sha1": "cd", "size": 4000000000, "url": "http://x/c.jar"}, "server": {}},
    "libraries": [
      {"name": "g:a:1", "url": "http://m/", "downloads": {"artifact": {"path": "g/a/1/a-1.jar", "sha1": "ef", "size": 7, "url": "http://x/a"}},
       "rules": [{"action": "allow", "os": {"name": "osx", "version": "^10\\.", "arch": "x86"}, "features": {"f": true}}]},
      {"name": "g:b:1"},
      null
    ]})";
  auto v = parseVersion(text);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->ID, "1.21.1");
  EXPECT_EQ(v->InheritsFrom, "p");
  EXPECT_EQ(v->MainClass, "net.minecraft.client.main.Main");
  EXPECT_EQ(v->Type, "release");
  ASSERT_EQ(v->Arguments.Game.size(), 4u);
  EXPECT_EQ(v->Arguments.Game[3], Json(5));  // kept raw, for the expansion to pass over
  ASSERT_EQ(v->Arguments.JVM.size(), 1u);
  EXPECT_EQ(v->AssetIndex.ID, "17");
  EXPECT_EQ(v->AssetIndex.Size, 123);
  EXPECT_EQ(v->AssetIndex.URL, "http://x/17.json");
  EXPECT_EQ(v->Downloads.Client.Size, 4000000000LL);
  EXPECT_EQ(v->Downloads.Client.SHA1, "cd");
  ASSERT_EQ(v->Libraries.size(), 3u);
  const Library& a = v->Libraries[0];
  EXPECT_EQ(a.Name, "g:a:1");
  EXPECT_EQ(a.URL, "http://m/");
  ASSERT_TRUE(a.Downloads.Artifact);
  EXPECT_EQ(a.Downloads.Artifact->Path, "g/a/1/a-1.jar");
  EXPECT_EQ(a.Downloads.Artifact->Size, 7);
  ASSERT_EQ(a.Rules.size(), 1u);
  EXPECT_EQ(a.Rules[0].OS, (std::map<std::string, std::string>{{"name", "osx"}, {"arch", "x86"}}));
  EXPECT_EQ(a.Rules[0].Features, (std::map<std::string, bool>{{"f", true}}));
  EXPECT_FALSE(v->Libraries[1].Downloads.Artifact);
  EXPECT_TRUE(v->Libraries[1].Rules.empty());
  EXPECT_EQ(v->Libraries[2].Name, "");
}

TEST(Description, MalformedOrHostileDocumentsFailWhole) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string manyLibraries = R"({"libraries": [)";
  for (size_t i = 0; i <= kMaxListLength; ++i) manyLibraries += i ? ",{}" : "{}";
  manyLibraries += "]}";
  std::string manyArgs = R"({"arguments": {"game": [)";
  for (size_t i = 0; i <= kMaxListLength; ++i) manyArgs += i ? ",0" : "0";
  manyArgs += "]}}";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated", R"({"id": "1.21", "libraries": [{"name": "g:a:1")"},
      {"not an object", "[1, 2]"},
      {"a string", R"("id")"},
      {"id a number", R"({"id": 5})"},
      {"mainClass an object", R"({"mainClass": {}})"},
      {"libraries an object", R"({"libraries": {"name": "g:a:1"}})"},
      {"library a string", R"({"libraries": ["g:a:1"]})"},
      {"artifact a string", R"({"libraries": [{"downloads": {"artifact": "x"}}]})"},
      {"artifact path a number", R"({"libraries": [{"downloads": {"artifact": {"path": 1}}}]})"},
      {"size a string", R"({"downloads": {"client": {"size": "big"}}})"},
      {"size a fraction", R"({"assetIndex": {"size": 1.5}})"},
      {"size beyond 64 bits", R"({"assetIndex": {"size": 18446744073709551615}})"},
      {"rules an object", R"({"libraries": [{"rules": {"action": "allow"}}]})"},
      {"rule a string", R"({"libraries": [{"rules": ["allow"]}]})"},
      {"os a list", R"({"libraries": [{"rules": [{"action": "allow", "os": ["windows"]}]}]})"},
      {"os name a number", R"({"libraries": [{"rules": [{"os": {"name": 1}}]}]})"},
      {"feature a string", R"({"libraries": [{"rules": [{"features": {"f": "yes"}}]}]})"},
      {"arguments a list", R"({"arguments": []})"},
      {"game arguments a string", R"({"arguments": {"game": "--demo"}})"},
      {"assetIndex a list", R"({"assetIndex": []})"},
      {"nested too deeply", R"({"arguments": {"game": )" + deep + "}}"},
      {"too many libraries", manyLibraries},
      {"too many arguments", manyArgs},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto v = parseVersion(text);
    EXPECT_FALSE(v);
    if (!v) { EXPECT_FALSE(v.error().message.empty()); }
  }
}

TEST(Description, ReadFromTheVersionsFolder) {
  support::Sandbox box("ver");
  const auto game = box.root() / "game";
  support::writeFile(game / "versions" / "1.21.1" / "1.21.1.json", R"({"id": "1.21.1", "mainClass": "M"})");
  auto v = readVersion(game, "1.21.1");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->MainClass, "M");

  auto missing = readVersion(game, "1.20");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("1.20.json"), std::string::npos) << missing.error().message;

  support::writeFile(game / "versions" / "bad" / "bad.json", R"({"id": )");
  EXPECT_FALSE(readVersion(game, "bad"));

  // Larger than any description: refused before it is parsed.
  support::writeFile(game / "versions" / "big" / "big.json", std::string(kMaxDocumentBytes + 1, ' '));
  EXPECT_FALSE(readVersion(game, "big"));

  for (const char* id : {"", ".", "..", "a/b", "a\\b", "../1.21.1", "C:x", "CON"}) {
    SCOPED_TRACE(id);
    auto r = readVersion(game, id);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("недопустимое имя версии"), std::string::npos) << r.error().message;
  }
}

TEST(AssetIndex, Decoding) {
  auto ok = parseAssetIndex(R"({"objects": {"a": {"hash": "ab12", "size": 3}, "b": {"hash": "cd", "size": 0}},
                                "map_to_resources": false})");
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].Hash, "ab12");
  EXPECT_EQ((*ok)[0].Size, 3);
  EXPECT_TRUE(parseAssetIndex(R"({})"));

  const std::vector<std::pair<const char*, const char*>> bad = {
      {"empty (an unreadable file)", ""},
      {"truncated", R"({"objects": {"a": {"hash": "ab")"},
      {"objects a list", R"({"objects": [{"hash": "ab", "size": 1}]})"},
      {"object a string", R"({"objects": {"a": "ab"}})"},
      {"hash a number", R"({"objects": {"a": {"hash": 12, "size": 1}}})"},
      {"size a string", R"({"objects": {"a": {"hash": "ab", "size": "1"}}})"},
      {"root a list", R"([])"},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseAssetIndex(text));
  }
}

TEST(Mirror, BaseAndJobs) {
  struct BaseCase {
    const char* manifest;
    const char* base;
  };
  const std::vector<BaseCase> bases = {
      {"http://pack.example:8100/pack/manifest.json", "http://pack.example:8100/pack"},
      {"http://pack.example/manifest.json", "http://pack.example"},
      {"manifest.json", ""},
      {"/manifest.json", ""},
      {"", ""},
  };
  for (const auto& c : bases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(mirrorBase(c.manifest), c.base);
  }

  const std::filesystem::path dst = "libs/a.jar";
  auto mirrored = mirrorJob("http://pack/pack", "https://maven.example/g/a.jar", "g/a.jar", dst, "ab", 7);
  EXPECT_EQ(mirrored.URL, "http://pack/pack/maven/g/a.jar");
  EXPECT_EQ(mirrored.Alt, std::vector<std::string>{"https://maven.example/g/a.jar"});
  EXPECT_EQ(mirrored.Dst, dst);
  EXPECT_EQ(mirrored.SHA, "ab");
  EXPECT_EQ(mirrored.Size, 7);

  for (auto [base, path] : {std::pair{"", "g/a.jar"}, std::pair{"http://pack/pack", ""}}) {
    SCOPED_TRACE(std::string(base) + "|" + path);
    auto plain = mirrorJob(base, "https://maven.example/g/a.jar", path, dst, "ab", 7);
    EXPECT_EQ(plain.URL, "https://maven.example/g/a.jar");
    EXPECT_TRUE(plain.Alt.empty());
    EXPECT_EQ(plain.Dst, dst);
    EXPECT_EQ(plain.SHA, "ab");
  }
  // A manifest address without any '/' gives no base: the official address alone.
  auto fromNoSlash = mirrorJob(mirrorBase("manifest.json"), "https://o/a.jar", "g/a.jar", dst, "", 0);
  EXPECT_EQ(fromNoSlash.URL, "https://o/a.jar");
  EXPECT_TRUE(fromNoSlash.Alt.empty());
}

}  // namespace
}  // namespace telvo::install
