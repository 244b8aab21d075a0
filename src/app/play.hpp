// SPDX-License-Identifier: MIT
#pragma once
// One press of the play button: from a machine with nothing installed to a
// game window coming up, every step reporting into the status record. Each
// step leaves what it finished in place, so a failed play is finished by the
// next press.
#include "app/context.hpp"
#include "app/routes.hpp"
#include "app/settings.hpp"
#include "core/result.hpp"

namespace telvo::app {

inline constexpr std::string_view kNickMessage = "Ник: 3–16 символов, латиница, цифры и _";
inline constexpr std::string_view kAlreadyRunning = "уже запускается";
inline constexpr std::string_view kGameStarting = "Игра запускается. Окно Minecraft появится через минуту.";

// The build's pack key with the data folder's record of accepted signing times.
pack::ManifestTrust trustOf(const Context& ctx);

// The sequence itself, for a status record already claimed by the caller.
// On success the game runs, the heartbeat repeats the session and the status
// is done; the record stays busy until the game ends.
Result<void> play(const Context& ctx, const Settings& settings);

// play, with a failure turned into the status error (busy cleared, the
// stage of the failing step kept) and the log line "play error: ...".
void runPlay(const Context& ctx, const Settings& settings);

// POST /api/play: checks and saves the settings, claims the status and
// starts the sequence on a task; 400 for a bad nickname, 409 while busy.
void addPlayRoute(Router& router, const Context& ctx);

// The --autoplay task: 2 s after start, plays with the saved settings when
// their nickname is valid and nothing else runs; otherwise does nothing.
void autoplay(const Context& ctx);

}  // namespace telvo::app
