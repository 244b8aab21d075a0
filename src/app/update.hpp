// SPDX-License-Identifier: MIT
#pragma once
// The launcher replacing itself with the build that the manifest publishes:
// the running file steps aside as "<exe>.old", the new one takes its name and
// is started, and the old process ends. The new process removes the ".old"
// file a few seconds after its start.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/routes.hpp"
#include "core/result.hpp"
#include "pack/manifest.hpp"

namespace telvo::app {

// Whether version a is newer than b: dot-separated parts compared by their
// leading numbers (1.10 > 1.9; 1.5 == 1.5.0; 1.6-rc1 == 1.6; no number is 0).
bool newerVer(std::string_view a, std::string_view b);

// Renames source to destination; where that fails (another volume) copies
// the bytes beside the destination, flushes them, renames them in and
// removes the source.
Result<void> moveFile(const std::filesystem::path& source, const std::filesystem::path& destination);

// Gives to the permissions of from; when they cannot be read, to keeps its own.
void carryPermissions(const std::filesystem::path& from, const std::filesystem::path& to);

// How long the previous build waits for the new one to come up: a build
// that confirms its start (confirmStart) has answer to do so; one made
// before that only has to outlive early.
struct StartWait {
  std::chrono::milliseconds answer{30000};
  std::chrono::milliseconds early{2000};
};

// Starts the new build at exe and waits for it to come up. When it cannot be
// started, ends at once or never confirms its start, it is ended and removed,
// old takes the name exe again, and the error (a message for the player,
// starting with kNewBuildFailed) says so; the caller goes on running.
Result<void> startNewBuild(const std::filesystem::path& exe, const std::filesystem::path& old,
                           const std::vector<std::string>& args, const StartWait& wait = {});

// Puts newFile in place of exe (which becomes exe + ".old") and starts it
// with args. newFile is first moved beside exe and its digest checked there,
// so exe is only ever renamed, never written. A failed move puts the old
// file back, and so does a new build that does not come up (startNewBuild).
Result<void> selfReplaceAt(const std::filesystem::path& exe, const std::filesystem::path& newFile,
                           const std::vector<std::string>& args, const StartWait& wait = {});
// The same for the running executable.
Result<void> selfReplace(const std::filesystem::path& newFile, const std::vector<std::string>& args);

// Removes the running executable's ".old" companion; errors are ignored.
void cleanupOld();

// Tells the build that started this one, when an update did, that it came
// up (it then ends instead of putting itself back). Called once the page can
// be served.
void confirmStart();

inline constexpr std::string_view kNewExeName = "TELVO.new.exe";
inline constexpr std::string_view kNoUpdate = "нет обновления";
inline constexpr std::string_view kUncheckedUpdate = "обновление без контрольной суммы — не устанавливаю";
inline constexpr std::string_view kNewBuildFailed = "Новая версия лаунчера не запустилась";

// Why a published build must not be installed: it names no address, or no
// SHA-1 to check the new executable by (code the launcher would run
// unchecked). Empty when it may be installed.
std::string updateRefusal(const pack::LauncherBuild& build);

// Downloads the published build to TELVO.new.exe in the data directory
// (checked by its SHA-1) and swaps it in, starting it with args.
Result<void> installUpdate(const Context& ctx, const pack::LauncherBuild& build, const std::string& stage,
                           const std::vector<std::string>& args);

// GET /api/update: installs whatever build the manifest names, on a task of
// its own; 400 "нет обновления" when there is none or something is busy.
void addUpdateRoute(Router& router, const Context& ctx);

}  // namespace telvo::app
