// SPDX-License-Identifier: MIT
#pragma once
// The routes through which the page reaches the hub and the wiki.
#include <string_view>

#include "app/context.hpp"
#include "app/routes.hpp"
#include "companion/hub.hpp"

namespace telvo::app {

// The hub as the context knows it: the current manifest's map address, the
// shared client, the token file in the data directory.
companion::Hub hubOf(const Context& ctx);

// The guide built into the launcher.
std::string_view defaultWiki();

// /api/skin/get, /api/skin/upload, /api/flag/upload, /api/chronicle,
// /api/fame, /api/wiki and /api/server. The wiki is fetched at most once and
// the game server's status cached for the router's life, which is the
// process's.
void addCompanionRoutes(Router& router, const Context& ctx);

}  // namespace telvo::app
