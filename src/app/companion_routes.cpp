// SPDX-License-Identifier: MIT
#include "app/companion_routes.hpp"

#include <memory>

#include "app/assets.hpp"
#include "companion/ping.hpp"
#include "companion/relay.hpp"
#include "companion/wiki.hpp"

namespace telvo::app {

companion::Hub hubOf(const Context& ctx) {
  return companion::Hub(
      ctx.http, [&shared = ctx.shared] { return shared.manifest().manifest; }, ctx.paths.data);
}

std::string_view defaultWiki() { return findAsset("wiki.md").value_or(""); }

void addCompanionRoutes(Router& router, const Context& ctx) {
  const companion::Hub hub = hubOf(ctx);
  auto relay = [&router, hub](std::string path, net::ServerResponse (*handler)(const companion::Hub&,
                                                                               const net::ServerRequest&)) {
    router.add(std::move(path), [hub, handler](const net::ServerRequest& req) { return handler(hub, req); });
  };
  relay("/api/skin/get", companion::apiSkinGet);
  relay("/api/skin/upload", companion::apiSkinUpload);
  relay("/api/flag/upload", companion::apiFlagUpload);
  relay("/api/chronicle", companion::apiChronicle);
  relay("/api/fame", companion::apiFame);

  auto wiki = std::make_shared<companion::Wiki>(
      ctx.http, [&shared = ctx.shared] { return shared.manifest().manifest; }, std::string(defaultWiki()));
  router.add("/api/wiki", [wiki](const net::ServerRequest&) {
    net::ServerResponse r;
    r.headers = {{"Content-Type", "text/markdown; charset=utf-8"}};
    r.body = wiki->loadWiki();
    return r;
  });

  auto pingCache = std::make_shared<companion::PingCache>();
  router.add("/api/server", [pingCache, &shared = ctx.shared](const net::ServerRequest&) {
    return companion::apiServer([&shared] { return shared.manifest().manifest; }, *pingCache);
  });
}

}  // namespace telvo::app
