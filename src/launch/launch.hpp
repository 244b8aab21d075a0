// SPDX-License-Identifier: MIT
#pragma once
// Starting the game: the class path, the client jar, the natives, the
// placeholders and the Java command line; then the game's run, whose end
// decides the launcher's: a game that fails within its first 90 s brings the
// launcher back with the tail of its output, any other end ends the launcher.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "core/status.hpp"
#include "install/expand.hpp"
#include "install/version.hpp"
#include "pack/manifest.hpp"

namespace telvo::launch {

// What a launch works with. Tests give it a clock of their own and an exit
// they can watch instead of one that ends the test runner.
struct LaunchEnv {
  Paths paths;     // the data and game directories
  Status& status;  // where an early crash is shown
  // Told once the game process runs and before anything waits for its end,
  // so that whatever is marked here (the game-running flag, the finished
  // status) can never land after a quick exit has been handled.
  std::function<void()> gameStarted;
  // Told first thing when the game has ended, before anything else is
  // decided (the launcher clears its game-running flag there).
  std::function<void()> gameEnded;
  std::function<void(int code)> exit;  // ends the launcher
  TimeSource time = realTime();
  std::string os = std::string(platform::gameOS());
};

// A game that ends with an error sooner than this brings the launcher back.
inline constexpr Clock::duration kEarlyExit = std::chrono::seconds(90);
inline constexpr std::string_view kOutputLog = "game-output.log";
inline constexpr std::string_view kCrashMessage =
    "Игра закрылась с ошибкой. Подробности: кнопка «Логи», файл game-output.log.";

// The full paths of the libraries whose rules allow them and whose file is
// there, in the merged order: the artifact's path, else the Maven path of
// the name, below gameDir/libraries. Missing files are left out silently.
std::vector<std::filesystem::path> libraryClassPath(const install::VersionJSON& merged,
                                                    const std::filesystem::path& gameDir, std::string_view os);

struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// Everything before the start: reads and merges the descriptions of
// versionId (the loader's) and manifest.Minecraft, copies the client jar to
// versionId's folder when it is missing there, unpacks the natives, and
// builds the command line: -Xmx<ram>M -Xms1024M -XX:+UseG1GC
// -Dfile.encoding=UTF-8, the JVM arguments, the main class, the game
// arguments. The program is the runtime's windowed Java when there is one,
// else javaPath.
Result<GameCommand> prepareLaunch(const LaunchEnv& env, const pack::Manifest& manifest,
                                  const std::filesystem::path& javaPath, const std::string& versionId,
                                  const std::string& nick, std::int64_t ramMiB);

// Starts the game in the game directory with its output in game-output.log
// of the data directory, tells gameStarted and returns; a task of its own
// waits for the game and then calls gameExited. autoJoin is accepted and changes
// nothing: the server is reached through the multiplayer list.
Result<void> launch(const LaunchEnv& env, const pack::Manifest& manifest, const std::filesystem::path& javaPath,
                    const std::string& versionId, const std::string& nick, std::int64_t ramMiB, bool autoJoin);

// The game has ended after runTime, with waitError when it did not end with
// exit code 0. Tells gameEnded and logs the end; an error
// within kEarlyExit puts the crash message with the last six lines of the
// output into Status and keeps the launcher, anything else calls exit(0).
void gameExited(const LaunchEnv& env, Clock::duration runTime, const std::optional<Error>& waitError);

// A duration as "1m30.5s", "20s", "150ms".
std::string formatDuration(Clock::duration d);

}  // namespace telvo::launch
