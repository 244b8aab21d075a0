// SPDX-License-Identifier: MIT
#include "launch/launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <memory>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "install/java.hpp"
#include "install/java_start.hpp"
#include "install/merge.hpp"
#include "launch/natives.hpp"
#include "launch/offline_uuid.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "platform/safe_join.hpp"

namespace telvo::launch {

namespace fs = std::filesystem;
using install::VersionJSON;

namespace {

// The tail of the output is all the crash message shows; a game that wrote
// gigabytes must not make the launcher read them all.
constexpr std::uint64_t kTailBytes = 64 * 1024;
constexpr size_t kTailLines = 6;

std::string readTail(const fs::path& file) {
  auto f = platform::File::openRead(file);
  if (!f) return {};
  auto size = f->size();
  if (!size) return {};
  const std::uint64_t start = *size > kTailBytes ? *size - kTailBytes : 0;
  std::string text(static_cast<size_t>(*size - start), '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = f->readAt(start + got, text.data() + got, text.size() - got);
    if (!n) return {};
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  return text;
}

std::string lastLines(std::string_view text, size_t n) {
  constexpr std::string_view blank = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(blank);
  if (b == std::string_view::npos) return {};
  text = text.substr(b, text.find_last_not_of(blank) - b + 1);
  size_t from = text.size();
  for (size_t kept = 0; kept < n; ++kept) {
    size_t nl = from == 0 ? std::string_view::npos : text.rfind('\n', from - 1);
    if (nl == std::string_view::npos) return std::string(text);
    from = nl;
  }
  return std::string(text.substr(from + 1));
}

std::string joinArgs(const fs::path& program, const std::vector<std::string>& args) {
  std::string line = pathString(program);
  for (const auto& a : args) {
    line += ' ';
    line += a;
  }
  return line;
}

}  // namespace

std::string formatDuration(Clock::duration d) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(d).count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  const auto abs = static_cast<unsigned long long>(ns < 0 ? -ns : ns);
  auto fraction = [](unsigned long long value, unsigned long long unit, int digits) {
    std::string s = std::to_string(value / unit);
    if (unsigned long long rest = value % unit) {
      std::string f = fmt::format("{:0{}}", rest, digits);
      while (f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (abs < 1000ull) return sign + std::to_string(abs) + "ns";
  if (abs < 1000000ull) return sign + fraction(abs, 1000ull, 3) + "µs";
  if (abs < 1000000000ull) return sign + fraction(abs, 1000000ull, 6) + "ms";
  const unsigned long long secs = abs / 1000000000ull;
  std::string out = sign;
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  if (secs >= 60) out += std::to_string(secs / 60 % 60) + "m";
  out += fraction(abs % 60000000000ull, 1000000000ull, 9) + "s";
  return out;
}

std::vector<fs::path> libraryClassPath(const VersionJSON& merged, const fs::path& gameDir, std::string_view os) {
  std::vector<fs::path> entries;
  const fs::path libraries = gameDir / "libraries";
  for (const auto& lib : merged.Libraries) {
    if (!install::rulesAllow(lib.Rules, {}, os)) continue;
    const auto& a = lib.Downloads.Artifact;
    const std::string rel = a && !a->Path.empty() ? a->Path : install::mavenPath(lib.Name);
    // A name that leads out of the folder, or to the folder itself, names
    // no library file.
    auto path = platform::joinInside(libraries, rel);
    if (!path || *path == libraries || !telvo::exists(*path)) continue;
    entries.push_back(std::move(*path));
  }
  return entries;
}

Result<GameCommand> prepareLaunch(const LaunchEnv& env, const pack::Manifest& manifest, const fs::path& javaPath,
                                  const std::string& versionId, const std::string& nick, std::int64_t ramMiB) {
  // The game runs in the game directory: every path it is told is full.
  std::error_code ec;
  const fs::path game = fs::absolute(env.paths.game, ec).lexically_normal();
  if (ec) return makeError("game directory " + pathString(env.paths.game) + ": " + ec.message());

  auto child = install::readVersion(game, versionId);
  if (!child) return child.error();
  auto parent = install::readVersion(game, manifest.Minecraft);
  if (!parent) return parent.error();
  const VersionJSON merged = install::mergeVersions(*child, *parent);

  std::vector<fs::path> classPath = libraryClassPath(merged, game, env.os);
  // Both names were accepted by readVersion, so their folders are plain.
  const fs::path versionDir = *install::versionFolder(game, versionId);
  const fs::path clientJar = versionDir / u8path(versionId + ".jar");
  if (!telvo::exists(clientJar)) {
    const fs::path vanillaJar =
        *install::versionFolder(game, manifest.Minecraft) / u8path(manifest.Minecraft + ".jar");
    // A jar that cannot be copied shows in the game's own error.
    // Through a file beside it: a failed copy never leaves half a jar where
    // the class path expects a whole one.
    if (auto r = platform::copyReplacing(vanillaJar, clientJar); !r) logf("client jar: {}", r.error().message);
  }
  classPath.push_back(clientJar);

  const fs::path natives = versionDir / "natives";
  extractNatives(merged, game, natives, env.os);

  const std::string sep(1, platform::classPathSeparator());
  std::string joined;
  for (const auto& p : classPath) {
    if (!joined.empty()) joined += sep;
    joined += pathString(p);
  }
  const OfflineUUID uuid = offlineUUID(nick);
  const install::Placeholders table = {
      {"launcher_name", "TELVO"},
      {"launcher_version", std::string(kVersion)},
      {"auth_access_token", "0"},
      {"clientid", "0"},
      {"auth_xuid", "0"},
      {"user_type", "legacy"},
      {"version_type", "TELVO"},
      {"user_properties", "{}"},
      {"natives_directory", pathString(natives)},
      {"classpath", joined},
      {"classpath_separator", sep},
      {"library_directory", pathString(game / "libraries")},
      {"version_name", versionId},
      {"auth_player_name", nick},
      {"game_directory", pathString(game)},
      {"assets_root", pathString(game / "assets")},
      {"assets_index_name", merged.AssetIndex.ID},
      {"auth_uuid", uuid.hex},
      {"quickPlayMultiplayer", manifest.Server},
  };
  // Quick play stays off: the game opens at its main menu and the server is
  // in its multiplayer list.
  const install::Features features = {{"is_quick_play_multiplayer", false}};

  GameCommand cmd;
  cmd.args = {fmt::format("-Xmx{}M", ramMiB), "-Xms1024M", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8"};
  for (auto& a : install::expandArgs(merged.Arguments.JVM, features, table, env.os)) cmd.args.push_back(std::move(a));
  cmd.args.push_back(merged.MainClass);
  for (auto& a : install::expandArgs(merged.Arguments.Game, features, table, env.os)) cmd.args.push_back(std::move(a));

  cmd.program = install::findJava(env.paths.data, manifest.JavaMajor, true);
  if (cmd.program.empty()) cmd.program = javaPath;
  return cmd;
}

Result<void> launch(const LaunchEnv& env, const pack::Manifest& manifest, const fs::path& javaPath,
                    const std::string& versionId, const std::string& nick, std::int64_t ramMiB, bool) {
  auto cmd = prepareLaunch(env, manifest, javaPath, versionId, nick, ramMiB);
  if (!cmd) return cmd.error();

  std::error_code ec;
  install::JavaStart start{cmd->program, cmd->args, {}};
  start.options.workingDir = fs::absolute(env.paths.game, ec);
  if (ec) start.options.workingDir = env.paths.game;
  start.options.outputFile = env.paths.data / u8path(kOutputLog);
  // The log shows the command as Java gets it.
  auto child = install::startJava(
      start, [](const install::JavaStart& java) { logLine("launch: " + joinArgs(java.program, java.args)); });
  if (!child) return child.error();

  const auto started = env.time.now();
  if (env.gameStarted) env.gameStarted();
  // Without its task the game still runs; only its end goes unnoticed (the
  // task helper logs why).
  (void)startTask("game", [env, started, child = std::make_shared<platform::Child>(std::move(*child))] {
    auto code = child->wait();
    const auto runTime = env.time.now() - started;
    std::optional<Error> waitError;
    if (!code)
      waitError = code.error();
    else if (*code != 0)
      waitError = makeError(fmt::format("exit status {}", *code));
    gameExited(env, runTime, waitError);
  });
  return {};
}

void gameExited(const LaunchEnv& env, Clock::duration runTime, const std::optional<Error>& waitError) {
  if (env.gameEnded) env.gameEnded();
  logLine(fmt::format("game exited after {}: {}", formatDuration(runTime),
                           waitError ? waitError->message : std::string("<nil>")));
  if (waitError && runTime < kEarlyExit) {
    const std::string tail = lastLines(readTail(env.paths.data / u8path(kOutputLog)), kTailLines);
    env.status.update([&](StatusFields& f) {
      f.busy = false;
      f.done = false;
      f.error = std::string(kCrashMessage) + "\n" + tail;
    });
    return;
  }
  env.exit(0);
}

}  // namespace telvo::launch
