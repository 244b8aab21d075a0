// SPDX-License-Identifier: MIT
#pragma once
// Bringing the modpack in the game directory in line with the manifest, and
// the defaults that make a fresh installation start in Russian and know the
// server.
#include <filesystem>
#include <string_view>

#include "core/paths.hpp"
#include "core/result.hpp"
#include "core/status.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"

namespace telvo::pack {

// The pack step's first stage: the files are being checked (and, after a
// fetch ahead, its last files under way are being waited for).
inline constexpr std::string_view kCheckingPack = "Проверяю моды и настройки";

// Fetches what is missing or changed (mode "" and any unknown mode: kept
// identical; "once": fetched while missing, then the player's;
// "extract-missing": an archive cached as <sha1>.zip whose entries are
// unpacked below path where missing), first deleting from each strict folder
// the files that the manifest does not keep there. With lite on, the mods
// that lite mode leaves out are neither fetched nor kept.
//
// Manifest paths come from outside: an entry whose path is empty, absolute,
// holds ".." or a drive, UNC or device name, or names the game folder itself
// is passed over with a log line, as is a strict folder that would lead out
// of the game folder, is the game folder itself, or passes through a link.
// An entry without a 40-digit SHA-1 fails the sync: its file could never be
// checked.
Result<void> syncPack(const Downloader& downloader, const Paths& paths, const Manifest& manifest, Status& status,
                      bool lite);

// Fetches, while an earlier step runs, the files that syncPack would fetch,
// through the same checked path (a part file, its digest, then its name), so
// that the sync finds them in place. It unpacks, removes and reports
// nothing; a failure only ends it, and the sync meets it again on its own.
// Once stop is set it starts no new file and returns when those under way
// are done.
void prefetchPack(const Downloader& downloader, const Paths& paths, const Manifest& manifest, bool lite,
                  const std::atomic<bool>& stop);

// Writes options.txt ("lang:ru_ru") and servers.dat (the manifest's server,
// named by server_name or "TELVO") when they are missing; an existing one is
// never changed. Errors are logged and otherwise ignored.
void ensureDefaults(const Paths& paths, const Manifest& manifest);

}  // namespace telvo::pack
