// SPDX-License-Identifier: MIT
// Starting the game and handling its end. The stand-in game is child-echo
// (on both platforms, under Wine too) and, on the Linux twin, a small Java
// program run by the machine's own JDK.
#include "launch/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "platform/code_page.hpp"
#include "platform/java_names.hpp"
#include "support/build_files.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace telvo::launch {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

const std::string kEcho = pathString(support::helperProgram("child-echo"));

const std::string kSteveUUID = "5627dd98e6be3c21b8a8e92344183641";

std::vector<std::string> linesOf(std::string text) {
  std::erase(text, '\r');  // console programs on Windows end lines with CR LF
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Lines that begin with prefix, with it taken off.
std::vector<std::string> tagged(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
  return out;
}

class Launch : public ::testing::Test {
 protected:
  support::LogCapture logFile;
  support::Sandbox box{"launch"};
  Paths paths;
  Status status;
  std::atomic<bool> gameRunning{false};
  pack::Manifest manifest;
  const std::string V = "neoforge-21.1.77";
  const std::string M = "1.21.1";

  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> exitCode;
  std::vector<std::string> logs;

  void SetUp() override {
    // A player named Иван: every path below goes through UTF-8.
    paths.data = box.root() / u8path("Иван") / ".telvo";
    paths.game = paths.data / "game";
    paths.cache = paths.data / "cache";
    fs::create_directories(paths.game);
    manifest.Minecraft = M;
    manifest.JavaMajor = 21;
    manifest.Server = "play.example.org:25565";
    setLogSink([this](std::string_view line) {
      std::lock_guard lk(mu);
      logs.emplace_back(line);
    });
  }
  void TearDown() override { setLogSink({}); }

  LaunchEnv env(TimeSource time = realTime()) {
    return LaunchEnv{.paths = paths,
                     .status = status,
                     .gameStarted = [this] { markRunning(); },
                     .gameEnded = [this] { gameRunning = false; },
                     .exit =
                         [this](int code) {
                           std::lock_guard lk(mu);
                           exitCode = code;
                           cv.notify_all();
                         },
                     .time = std::move(time),
                     .os = "windows"};
  }

  void writeVersion(const std::string& id, const Json& d) {
    support::writeFile(paths.game / "versions" / u8path(id) / u8path(id + ".json"), d.dump());
  }
  fs::path lib(const std::string& rel) const { return (paths.game / "libraries" / u8path(rel)).make_preferred(); }
  fs::path outputLog() const { return paths.data / "game-output.log"; }

  // Until the game's end has been handled: the launcher ended, or the crash
  // message is in Status. False if that never happens.
  bool waitForEnd() {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lk(mu);
        if (exitCode) return true;
      }
      if (!status.snapshot().error.empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void markRunning() {
    gameRunning = true;
    status.update([](StatusFields& f) {
      f.busy = true;
      f.done = true;
    });
  }

  std::optional<int> exited() {
    std::lock_guard lk(mu);
    return exitCode;
  }
};

TEST_F(Launch, CommandLine) {
  writeVersion(M, Json::parse(R"({
    "id": "1.21.1", "mainClass": "net.minecraft.client.main.Main", "assetIndex": {"id": "17"},
    "arguments": {
      "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
              {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
              "-Dsep=${classpath_separator}", "-Dlauncher=${launcher_name}/${launcher_version}"],
      "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
               "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
               "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
               "--userType", "${user_type}", "--versionType", "${version_type}", "--props", "${user_properties}",
               {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
                "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]},
               {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                "value": ["--width", "${resolution_width}"]}]},
    "libraries": [
      {"name": "g:a:1.0", "downloads": {"artifact": {"path": "g/a/1.0/a-1.0.jar"}}},
      {"name": "p:present:1", "downloads": {"artifact": {"path": "p/present/1/present-1.jar"}}},
      {"name": "p:maven-only:1"},
      {"name": "p:absent:1", "downloads": {"artifact": {"path": "p/absent/1/absent-1.jar"}}},
      {"name": "p:mac:1", "downloads": {"artifact": {"path": "p/mac/1/mac-1.jar"}},
       "rules": [{"action": "allow", "os": {"name": "osx"}}]},
      {"name": "p:empty-path:1", "downloads": {"artifact": {"path": ""}}},
      {"name": "p:climbing:1", "downloads": {"artifact": {"path": "../../../../outside.jar"}}}
    ]})"));
  writeVersion(V, Json::parse(R"({
    "id": "neoforge-21.1.77", "inheritsFrom": "1.21.1", "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
    "arguments": {"jvm": ["-DlibraryDirectory=${library_directory}"],
                  "game": ["--fml.neoForgeVersion", "21.1.77", "--server=${quickPlayMultiplayer}"]},
    "libraries": [
      {"name": "n:loader:1", "downloads": {"artifact": {"path": "n/loader/1/loader-1.jar"}}},
      {"name": "g:a:2.0", "downloads": {"artifact": {"path": "g/a/2.0/a-2.0.jar"}}}
    ]})"));
  for (const char* rel : {"n/loader/1/loader-1.jar", "g/a/2.0/a-2.0.jar", "g/a/1.0/a-1.0.jar", "p/present/1/present-1.jar",
                          "p/maven-only/1/maven-only-1.jar", "p/mac/1/mac-1.jar", "p/empty-path/1/empty-path-1.jar"})
    support::writeFile(lib(rel), "jar");
  support::writeFile(box.root() / "outside.jar", "jar");
  support::writeFile(paths.game / "versions" / M / (M + ".jar"), "vanilla client");

  const fs::path java = box.root() / "given-java";
  auto cmd = prepareLaunch(env(), manifest, java, V, "Steve", 4096);
  ASSERT_TRUE(cmd) << cmd.error().message;
  EXPECT_EQ(cmd->program, java);

  const fs::path game = paths.game;
  const fs::path clientJar = game / "versions" / V / (V + ".jar");
  const fs::path natives = game / "versions" / V / "natives";
  const std::string sep(1, platform::classPathSeparator());
  std::string cp;
  for (const fs::path& p : {lib("n/loader/1/loader-1.jar"), lib("g/a/2.0/a-2.0.jar"), lib("p/present/1/present-1.jar"),
                            lib("p/maven-only/1/maven-only-1.jar"), lib("p/empty-path/1/empty-path-1.jar"), clientJar})
    cp += (cp.empty() ? "" : sep) + pathString(p);
  auto s = [](const fs::path& p) { return pathString(p); };
  const std::vector<std::string> want = {
      "-Xmx4096M", "-Xms1024M", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8",
      "-Djava.library.path=" + s(natives), "-cp", cp, "-Dsep=" + sep, "-Dlauncher=TELVO/1.5.1",
      "-DlibraryDirectory=" + s(game / "libraries"),
      "cpw.mods.bootstraplauncher.BootstrapLauncher",
      "--username", "Steve", "--version", V, "--gameDir", s(game), "--assetsDir", s(game / "assets"),
      "--assetIndex", "17", "--uuid", kSteveUUID, "--accessToken", "0", "--clientId", "0", "--xuid", "0",
      "--userType", "legacy", "--versionType", "TELVO", "--props", "{}",
      "--fml.neoForgeVersion", "21.1.77", "--server=play.example.org:25565"};
  EXPECT_EQ(cmd->args, want);
  // The loader's jar is the vanilla client, copied beside its description.
  EXPECT_EQ(support::readFile(clientJar), "vanilla client");
  EXPECT_TRUE(fs::is_directory(natives));

  // The runtime's own windowed Java, once there, is preferred.
  const fs::path runtimeJava = paths.data / "runtime" / "java-21" / "bin" / u8path(platform::javaExecutable(true));
  support::writeFile(runtimeJava, "");
  auto again = prepareLaunch(env(), manifest, java, V, "Steve", 4096);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, runtimeJava);
}

TEST_F(Launch, ClientJarIsLastEvenWhenMissing) {
  writeVersion(M, Json::parse(R"({"mainClass": "M", "arguments": {"jvm": ["${classpath}"]}})"));
  writeVersion(V, Json::parse(R"({"libraries": [{"name": "n:l:1"}]})"));
  support::writeFile(lib("n/l/1/l-1.jar"), "jar");
  auto cmd = prepareLaunch(env(), manifest, "java", V, "Steve", 2048);
  ASSERT_TRUE(cmd) << cmd.error().message;
  const fs::path clientJar = paths.game / "versions" / V / (V + ".jar");
  EXPECT_FALSE(telvo::exists(clientJar));
  EXPECT_EQ(cmd->args.at(4), pathString(lib("n/l/1/l-1.jar")) + platform::classPathSeparator() +
                                 pathString(clientJar));
}

TEST_F(Launch, DescriptionsThatCannotBeReadStopIt) {
  struct Case {
    const char* name;
    const char* child;   // nullptr: no file
    const char* parent;
    std::string version = "neoforge-21.1.77";
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no loader description", nullptr, "{}", "neoforge-21.1.77", "neoforge-21.1.77.json"},
      {"no game description", "{}", nullptr, "neoforge-21.1.77", "1.21.1.json"},
      {"loader description malformed", "{\"id\": ", "{}", "neoforge-21.1.77", "invalid JSON"},
      {"game description of the wrong type", "{}", "{\"libraries\": 5}", "neoforge-21.1.77", "libraries"},
      {"loader version climbing", "{}", "{}", "../../x", "недопустимое имя версии"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths.game / "versions");
    if (c.child) support::writeFile(paths.game / "versions" / V / (V + ".json"), c.child);
    if (c.parent) support::writeFile(paths.game / "versions" / M / (M + ".json"), c.parent);
    auto cmd = prepareLaunch(env(), manifest, "java", c.version, "Steve", 2048);
    ASSERT_FALSE(cmd);
    EXPECT_NE(cmd.error().message.find(c.says), std::string::npos) << cmd.error().message;
    auto started = launch(env(), manifest, kEcho, c.version, "Steve", 2048, false);
    EXPECT_FALSE(started);
  }
  EXPECT_FALSE(telvo::exists(outputLog()));
}

TEST_F(Launch, GameEnd) {
  struct Case {
    const char* name;
    Clock::duration runTime;
    std::optional<Error> error;
    bool crash;  // otherwise the launcher ends with 0
    const char* logLine;
  };
  const Error status1 = makeError("exit status 1");
  const std::vector<Case> cases = {
      {"code 1 after 20 s", 20s, status1, true, "game exited after 20s: exit status 1"},
      {"code 1 just before 90 s", 89999ms, status1, true, "game exited after 1m29.999s: exit status 1"},
      {"code 1 at 90 s", 90s, status1, false, "game exited after 1m30s: exit status 1"},
      {"code 1 after 120 s", 120s, status1, false, "game exited after 2m0s: exit status 1"},
      {"code 0 after 5 s", 5s, std::nullopt, false, "game exited after 5s: <nil>"},
      {"code 0 after two hours", 2h, std::nullopt, false, "game exited after 2h0m0s: <nil>"},
      {"wait failed early", 1500ms, makeError("wait: no child"), true, "game exited after 1.5s: wait: no child"},
  };
  std::string output;
  for (int i = 1; i <= 10; ++i) output += "line " + std::to_string(i) + "\n";
  support::writeFile(outputLog(), "\n  " + output + "\n\n \t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exitCode.reset();
    logs.clear();
    markRunning();
    status.update([](StatusFields& f) { f.error.clear(); });
    gameExited(env(), c.runTime, c.error);
    EXPECT_FALSE(gameRunning);
    EXPECT_EQ(logs, std::vector<std::string>{c.logLine});
    auto st = status.snapshot();
    if (c.crash) {
      EXPECT_FALSE(exited());
      EXPECT_FALSE(st.busy);
      EXPECT_FALSE(st.done);
      EXPECT_EQ(st.error, std::string(kCrashMessage) + "\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
    } else {
      EXPECT_EQ(exited(), 0);
      EXPECT_TRUE(st.busy);
      EXPECT_TRUE(st.done);
      EXPECT_EQ(st.error, "");
    }
  }
}

TEST_F(Launch, CrashTailOfShortOrMissingOutput) {
  struct Case {
    const char* name;
    std::optional<std::string> output;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"three lines", "a\nb\nc\n", "a\nb\nc"},
      {"exactly six", "1\n2\n3\n4\n5\n6", "1\n2\n3\n4\n5\n6"},
      {"inner blank lines count", "x\n\n\ny\n\nz\n", "x\n\n\ny\n\nz"},
      {"only blanks", " \n\t\n", ""},
      {"empty", "", ""},
      {"no file", std::nullopt, ""},
      {"a long last line", std::string(200000, 'q') + "\nend", std::string(65536 - 4, 'q') + "\nend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(outputLog());
    if (c.output) support::writeFile(outputLog(), *c.output);
    markRunning();
    gameExited(env(), 3s, makeError("exit status 2"));
    EXPECT_EQ(status.snapshot().error, std::string(kCrashMessage) + "\n" + c.tail);
  }
}

TEST(Duration, Format) {
  const std::vector<std::pair<Clock::duration, const char*>> cases = {
      {0s, "0s"}, {150ms, "150ms"}, {1500ms, "1.5s"}, {20s, "20s"}, {90s, "1m30s"},
      {3723500ms, "1h2m3.5s"}, {2h, "2h0m0s"}, {1500us, "1.5ms"}, {7ns, "7ns"}, {-2s, "-2s"},
  };
  for (const auto& [d, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formatDuration(d), text);
  }
}

// The stand-in game: child-echo, given as the Java path.
class LaunchEcho : public Launch {
 protected:
  void describe(const std::vector<std::string>& gameArgs) {
    writeVersion(M, Json{{"mainClass", "net.minecraft.client.main.Main"},
                         {"assetIndex", {{"id", "17"}}},
                         {"arguments",
                          {{"jvm", {"-cp", "${classpath}"}},
                           {"game", {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}"}}}}});
    writeVersion(V, Json{{"arguments", {{"game", gameArgs}}}});
  }
};

TEST_F(LaunchEcho, EarlyCrashBringsTheLauncherBack) {
  describe({"--lines=10", "--exit=1"});
  support::writeFile(outputLog(), "left from the last game, much longer than what comes now\n");
  auto r = launch(env(), manifest, kEcho, V, "Steve", 3072, true);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(waitForEnd());

  auto lines = linesOf(support::readFile(outputLog()));
  auto args = tagged(lines, "arg: ");
  ASSERT_GE(args.size(), 13u);
  EXPECT_EQ(args[0], "-Xmx3072M");
  EXPECT_EQ(args[1], "-Xms1024M");
  EXPECT_EQ(args[2], "-XX:+UseG1GC");
  EXPECT_EQ(args[3], "-Dfile.encoding=UTF-8");
  EXPECT_EQ(args[4], "-cp");
  EXPECT_EQ(args[6], "net.minecraft.client.main.Main");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.end()),
            (std::vector<std::string>{"--username", "Steve", "--uuid", kSteveUUID, "--lines=10", "--exit=1"}));
  // Working directory: the game directory, in a form the system's code page
  // holds (under Wine, 1252: the short form of the player's folder).
  // Standard error is captured too.
  const auto cwd = tagged(lines, "cwd: ");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_TRUE(fs::equivalent(u8path(cwd[0]), paths.game)) << cwd[0];
  EXPECT_TRUE(platform::codePageHolds(cwd[0], platform::javaCodePage())) << cwd[0];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "to stderr"), 1);
  EXPECT_EQ(tagged(lines, "left from"), std::vector<std::string>{});

  auto st = status.snapshot();
  EXPECT_FALSE(st.busy);
  EXPECT_FALSE(st.done);
  std::string error = st.error;
  std::erase(error, '\r');
  EXPECT_EQ(error, std::string(kCrashMessage) + "\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
  EXPECT_FALSE(exited());
  EXPECT_FALSE(gameRunning);

  std::lock_guard lk(mu);
  auto launchLine = std::find_if(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("launch: "); });
  ASSERT_NE(launchLine, logs.end());
  EXPECT_TRUE(launchLine->starts_with("launch: " + kEcho + " -Xmx3072M -Xms1024M -XX:+UseG1GC")) << *launchLine;
  EXPECT_TRUE(logs.back().starts_with("game exited after ")) << logs.back();
  EXPECT_TRUE(logs.back().ends_with(": exit status 1")) << logs.back();
}

// The launcher marks the game as running while the game may already be
// gone; that mark must still come before the end is handled, or a crash
// message would be buried under "starting" with the flag left set.
TEST_F(LaunchEcho, RunningIsMarkedBeforeAQuickEndIsHandled) {
  describe({"--exit=1"});
  auto e = env();
  e.gameStarted = [this] {
    std::this_thread::sleep_for(300ms);  // the game has surely ended by now
    markRunning();
  };
  auto r = launch(e, manifest, kEcho, V, "Steve", 3072, true);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(waitForEnd());
  std::this_thread::sleep_for(100ms);
  auto st = status.snapshot();
  EXPECT_FALSE(st.busy);
  EXPECT_FALSE(st.done);
  EXPECT_TRUE(st.error.starts_with(kCrashMessage)) << st.error;
  EXPECT_FALSE(gameRunning);
}

TEST_F(LaunchEcho, CleanEndEndsTheLauncher) {
  describe({"--exit=0"});
  ASSERT_TRUE(launch(env(), manifest, kEcho, V, "Steve", 2048, false));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exited(), 0);
  EXPECT_TRUE(status.snapshot().busy);
  EXPECT_EQ(status.snapshot().error, "");
}

TEST_F(LaunchEcho, LateCrashEndsTheLauncher) {
  describe({"--exit=1"});
  // The clock says two minutes passed between the start and the end.
  std::atomic<int> reads{0};
  const auto t0 = Clock::now();
  TimeSource clock{.now = [&] { return reads++ == 0 ? t0 : t0 + 120s; }, .sleep = [](Clock::duration) {}};
  ASSERT_TRUE(launch(env(clock), manifest, kEcho, V, "Steve", 2048, false));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exited(), 0);
  EXPECT_EQ(status.snapshot().error, "");
}

// A crashed Windows program ends with a status such as 0xC0000005, which the
// log must show as the system gives it (3221225477), not as a negative int.
TEST_F(LaunchEcho, ExitStatusIsLoggedUnsigned) {
  const std::string code = support::kWindows ? "3221225477" : "255";
  describe({"--exit=" + code});
  ASSERT_TRUE(launch(env(), manifest, kEcho, V, "Steve", 2048, false));
  ASSERT_TRUE(waitForEnd());
  std::lock_guard lk(mu);
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs.back().ends_with(": exit status " + code)) << logs.back();
}

TEST_F(LaunchEcho, StartFailures) {
  describe({});
  auto missing = launch(env(), manifest, box.root() / "no-such-java", V, "Steve", 2048, false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no-such-java"), std::string::npos) << missing.error().message;

  // The output file cannot be created: the launch fails with its error.
  fs::remove(outputLog());
  fs::create_directories(outputLog());
  auto noLog = launch(env(), manifest, kEcho, V, "Steve", 2048, false);
  ASSERT_FALSE(noLog);
  EXPECT_NE(noLog.error().message.find("game-output.log"), std::string::npos) << noLog.error().message;
  EXPECT_FALSE(exited());
}

#ifdef TELVO_TEST_JAVA
// The machine's JDK runs a small game compiled from tests/java, listed as a
// library of the loader's description.
class LaunchJava : public Launch {
 protected:
  void describe(int exit) {
    writeVersion(M, Json::parse(R"({"mainClass": "net.minecraft.client.main.Main", "assetIndex": {"id": "17"},
      "arguments": {"jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
                    "game": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}"]}})"));
    writeVersion(V, Json{{"mainClass", "FakeGame"},
                         {"arguments", {{"game", {"--exit", std::to_string(exit), "--lines", "10"}}}},
                         {"libraries",
                          {{{"name", "telvo.test:fakegame:1.0"},
                            {"downloads", {{"artifact", {{"path", "telvo/test/fakegame/1.0/fakegame-1.0.jar"}}}}}}}}});
    fs::create_directories(lib("telvo/test/fakegame/1.0"));
    fs::copy_file(support::buildFile("tests/java/fakegame.jar"), lib("telvo/test/fakegame/1.0/fakegame-1.0.jar"));
  }
};

TEST_F(LaunchJava, GameSeesItsCommandLine) {
  describe(0);
  auto r = launch(env(), manifest, TELVO_TEST_JAVA, V, "Steve", 3072, false);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exited(), 0);

  auto lines = linesOf(support::readFile(outputLog()));
  auto jvm = tagged(lines, "jvm: ");
  ASSERT_GE(jvm.size(), 2u) << support::readFile(outputLog());
  EXPECT_EQ(jvm[0], "-Xmx3072M");
  EXPECT_EQ(jvm[1], "-Xms1024M");
  EXPECT_NE(std::find(jvm.begin(), jvm.end(), "-Dfile.encoding=UTF-8"), jvm.end());
  EXPECT_EQ(tagged(lines, "arg: "),
            (std::vector<std::string>{"--username", "Steve", "--uuid", kSteveUUID, "--exit", "0", "--lines", "10"}));
  EXPECT_EQ(tagged(lines, "cwd: "), std::vector<std::string>{pathString(paths.game)});
}

TEST_F(LaunchJava, EarlyCrashShowsTheTail) {
  describe(1);
  ASSERT_TRUE(launch(env(), manifest, TELVO_TEST_JAVA, V, "Steve", 2048, false));
  ASSERT_TRUE(waitForEnd());
  EXPECT_FALSE(exited());
  auto st = status.snapshot();
  EXPECT_FALSE(st.busy);
  EXPECT_FALSE(st.done);
  EXPECT_EQ(st.error, std::string(kCrashMessage) + "\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
}
#endif

}  // namespace
}  // namespace telvo::launch
