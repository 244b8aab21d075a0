// SPDX-License-Identifier: MIT
// Merging the loader's description with the game's, and expanding argument
// lists into command-line texts.
#include <gtest/gtest.h>

#include "install/expand.hpp"
#include "install/merge.hpp"

namespace telvo::install {
namespace {

using json::Json;

Library lib(std::string name) {
  Library l;
  l.Name = std::move(name);
  return l;
}

std::vector<std::string> names(const VersionJSON& v) {
  std::vector<std::string> out;
  for (const auto& l : v.Libraries) out.push_back(l.Name);
  return out;
}

std::vector<Json> elements(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

TEST(Merge, Libraries) {
  struct Case {
    const char* name;
    std::vector<std::string> child, parent, merged;
  };
  const std::vector<Case> cases = {
      {"the child's version replaces the parent's, at the child's place",
       {"n:loader:1", "g:a:2.0"},
       {"p:first:1", "g:a:1.0", "p:last:1"},
       {"n:loader:1", "g:a:2.0", "p:first:1", "p:last:1"}},
      {"natives and the plain library both stay",
       {},
       {"g:a:1.0", "g:a:1.0:natives-windows"},
       {"g:a:1.0", "g:a:1.0:natives-windows"}},
      {"a repeated key inside one description keeps its first entry",
       {"c:x:1", "c:x:2"},
       {"p:y:1", "p:y:0.9", "c:x:0"},
       {"c:x:1", "p:y:1"}},
      {"an older child library still wins", {"g:a:0.1"}, {"g:a:9.9"}, {"g:a:0.1"}},
      {"the extension takes no part in the key", {"g:a:1@zip"}, {"g:a:2"}, {"g:a:1@zip"}},
      {"nothing on either side", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionJSON child, parent;
    for (const auto& n : c.child) child.Libraries.push_back(lib(n));
    for (const auto& n : c.parent) parent.Libraries.push_back(lib(n));
    EXPECT_EQ(names(mergeVersions(child, parent)), c.merged);
  }
}

TEST(Merge, Fields) {
  VersionJSON parent;
  parent.ID = "1.21.1";
  parent.MainClass = "net.minecraft.client.main.Main";
  parent.Type = "release";
  parent.AssetIndex = {"17", "aa", 1, "http://p/17.json"};
  parent.Downloads.Client.URL = "http://p/client.jar";
  parent.Arguments.Game = elements(R"(["--username", "${auth_player_name}"])");
  parent.Arguments.JVM = elements(R"(["-cp", "${classpath}"])");

  VersionJSON child;
  child.ID = "neoforge-21.1.1";
  child.InheritsFrom = "1.21.1";
  child.Type = "loader";
  child.AssetIndex = {"child", "bb", 2, "http://c/child.json"};
  child.Arguments.Game = elements(R"(["--launchTarget", "forgeclient"])");
  child.Arguments.JVM = elements(R"(["-DlibraryDirectory=${library_directory}"])");

  const VersionJSON parentBefore = parent, childBefore = child;
  VersionJSON m = mergeVersions(child, parent);
  EXPECT_EQ(m.ID, "neoforge-21.1.1");
  EXPECT_EQ(m.InheritsFrom, "1.21.1");
  EXPECT_EQ(m.Type, "loader");
  EXPECT_EQ(m.Downloads.Client.URL, "");  // the child's, even when empty
  EXPECT_EQ(m.MainClass, "net.minecraft.client.main.Main");
  EXPECT_EQ(m.AssetIndex.ID, "17");
  EXPECT_EQ(m.AssetIndex.URL, "http://p/17.json");
  EXPECT_EQ(m.Arguments.Game, elements(R"(["--username", "${auth_player_name}", "--launchTarget", "forgeclient"])"));
  EXPECT_EQ(m.Arguments.JVM, elements(R"(["-cp", "${classpath}", "-DlibraryDirectory=${library_directory}"])"));
  // Inputs are left as they were.
  EXPECT_EQ(parent.Arguments.Game, parentBefore.Arguments.Game);
  EXPECT_EQ(child.Arguments.Game, childBefore.Arguments.Game);
  EXPECT_EQ(child.AssetIndex.ID, "child");

  child.MainClass = "net.neoforged.Main";
  EXPECT_EQ(mergeVersions(child, parent).MainClass, "net.neoforged.Main");
}

TEST(Expand, Elements) {
  const Placeholders table = {{"auth_player_name", "Steve"}, {"classpath", "a.jar;b.jar"}, {"dir", "C:\\Program Files\\x"}};
  struct Case {
    const char* name;
    const char* elements;
    Features features;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"plain strings", R"(["--username", "${auth_player_name}"])", {}, {"--username", "Steve"}},
      {"the same placeholder twice", R"(["${auth_player_name}/${auth_player_name}"])", {}, {"Steve/Steve"}},
      {"unknown names stay", R"(["${foo}", "a${foo}b${auth_player_name}"])", {}, {"${foo}", "a${foo}bSteve"}},
      {"unclosed placeholder stays", R"(["${auth_player_name", "$", "${}"])", {}, {"${auth_player_name", "$", "${}"}},
      {"a value with blanks stays one argument", R"(["--dir", "${dir}"])", {}, {"--dir", "C:\\Program Files\\x"}},
      {"feature asked true, map lacks it",
       R"([{"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "1"]}, "next"])",
       {},
       {"next"}},
      {"feature asked true, map says false",
       R"([{"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}], "value": "--quickPlayMultiplayer"}])",
       {{"is_quick_play_multiplayer", false}},
       {}},
      {"feature asked true, map says true",
       R"([{"rules": [{"action": "allow", "features": {"f": true}}], "value": "yes"}])",
       {{"f", true}},
       {"yes"}},
      {"empty rules allow", R"([{"rules": [], "value": "v"}])", {}, {"v"}},
      {"no rules allow", R"([{"value": "${auth_player_name}"}])", {}, {"Steve"}},
      {"a list value of three, in order", R"([{"value": ["c", "a", "${auth_player_name}"]}])", {}, {"c", "a", "Steve"}},
      {"values in place of value", R"([{"values": ["x", "y"]}])", {}, {"x", "y"}},
      {"values in place of a null value", R"([{"value": null, "values": "z"}])", {}, {"z"}},
      {"value wins over values", R"([{"value": "v", "values": "w"}])", {}, {"v"}},
      {"rules for windows", R"([{"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-Dw"}])", {}, {"-Dw"}},
      {"rules for another system", R"([{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "-XstartOnFirstThread"}])", {}, {}},
      {"x86 only", R"([{"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"}])", {}, {}},
      {"unusable elements yield nothing, the rest still expands",
       R"([{"rules": []}, 5, {"rules": "bad", "value": "x"}, {"rules": [{"os": []}], "value": "x"}, null, true, ["a"],
          {"value": 7}, {"value": ["a", 1]}, {"value": {"k": "v"}}, "${auth_player_name}"])",
       {},
       {"Steve"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expandArgs(elements(c.elements), c.features, table, "windows"), c.texts);
  }
}

TEST(Expand, NoTablesLeaveEveryAllowedElementAsWritten) {
  auto out = expandArgs(elements(R"(["--username", "${auth_player_name}", {"rules": [], "value": "${x}"}])"), {}, {},
                        "windows");
  EXPECT_EQ(out, (std::vector<std::string>{"--username", "${auth_player_name}", "${x}"}));
}

TEST(Expand, InsertedTextIsNotExpandedAgain) {
  const Placeholders table = {{"a", "${b}"}, {"b", "B"}, {"game_directory", "/srv/${a}"}};
  EXPECT_EQ(substitute("${a}-${b}", table), "${b}-B");
  EXPECT_EQ(substitute("${game_directory}", table), "/srv/${a}");
  EXPECT_EQ(substitute("${${b}}", table), "${B}");
  EXPECT_EQ(substitute("", table), "");
}

}  // namespace
}  // namespace telvo::install
