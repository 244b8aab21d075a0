// SPDX-License-Identifier: MIT
#include "app/routes.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/assets.hpp"
#include "app/update.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/task.hpp"
#include "crypto/digest.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::app {

using net::ServerRequest;
using net::ServerResponse;

// Turns requests to the local server into page replies and desktop actions. Handlers are stored as
// pattern and function pairs; for a request the table is scanned once and the best match runs. The
// shell handlers copy the desktop functions and paths they need, so they hold no reference to the
// context. Asset handlers turn a request path into an embedded file name and share one lookup.
Desktop realDesktop() {
  // The page has no place to show these failures; the log keeps them.
  return Desktop{
      .openUrl =
          [](const std::string& url) {
            if (auto r = platform::openUrl(url); !r) logf("open address {}: {}", url, r.error().message);
          },
      .openFolder =
          [](const std::filesystem::path& p) {
            if (auto r = platform::openFolder(p); !r) logf("open folder {}: {}", pathString(p), r.error().message);
          },
      .exit = [](int code) { platform::exitProcess(code); },
      .replaceSelf = selfReplace,
  };
}

void Router::add(std::string pattern, net::Handler handler) {
  routes_.emplace_back(std::move(pattern), std::move(handler));
}

// The table has no lock, so routes must be added before requests arrive on other threads. Patterns
// must not be empty, since back() needs a character.
ServerResponse Router::handle(const ServerRequest& req) const {
  const net::Handler* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [pattern, h] : routes_) {
    bool match = pattern.back() == '/' ? req.path.starts_with(pattern) : req.path == pattern;
    // An exact pattern outranks a subtree of the same length.
    size_t len = pattern.size() * 2 + (pattern.back() == '/' ? 0 : 1);
    // For "/fonts/a.woff2", "/" scores 2 and "/fonts/" scores 14, so the latter wins. On a tie the
    // route added first stays.
    if (match && (!best || len > bestLen)) {
      best = &h;
      bestLen = len;
    }
  }
  if (!best) return ServerResponse::text(404, "404 page not found");
  return (*best)(req);
}

std::string makeLaunchKey() {
  unsigned char raw[kLaunchKeyBytes];
  crypto::randomBytes(raw, sizeof raw);
  return crypto::toHex({reinterpret_cast<const char*>(raw), sizeof raw});
}

// Only the part from the last dot counts, and case matters: "a.b.png" is a PNG image, while
// "A.PNG" or a name without a dot falls through to plain bytes.
std::string contentTypeFor(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".md") return "text/markdown; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

ServerResponse serveAsset(std::string_view name) {
  auto data = findAsset(name);
  if (!data) return ServerResponse::text(404, "404 page not found");
  ServerResponse r;
  r.headers = {{"Content-Type", contentTypeFor(name)}};
  r.staticBody = *data;
  return r;
}

void addShellRoutes(Router& router, const Context& ctx) {
  router.add("/", [](const ServerRequest&) {
    auto r = serveAsset("index.html");
    // The page is the same whatever was asked for.
    r.status = 200;
    // This replaces the whole header list, so the content type has to be given again. With
    // no-cache a browser must revalidate a stored page before reusing it.
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    return withPagePolicy(std::move(r));
  });
  router.add("/fonts/", [](const ServerRequest& req) {
    return serveAsset("fonts/" + req.path.substr(std::string_view("/fonts/").size()));
  });
  // Dropping the leading slash gives the asset name: "/img/a.png" becomes "img/a.png".
  router.add("/img/", [](const ServerRequest& req) { return serveAsset(req.path.substr(1)); });
  router.add("/api/openurl", [desktop = ctx.desktop](const ServerRequest& req) {
    std::string u = req.queryValue("u").value_or("");
    // Other schemes are dropped silently, and the reply is the same either way.
    if (u.starts_with("https://") || u.starts_with("http://")) desktop.openUrl(u);
    return ServerResponse::empty();
  });
  router.add("/api/open", [desktop = ctx.desktop, paths = ctx.paths](const ServerRequest& req) {
    // A missing or unknown "what" opens the game folder.
    desktop.openFolder(req.queryValue("what").value_or("") == "logs" ? paths.data : paths.game);
    return ServerResponse::empty();
  });
  router.add("/api/quit", [desktop = ctx.desktop](const ServerRequest&) {
    // The reply must reach the page before the process goes. Without a task
    // to wait on, quitting at once still beats ignoring the player.
    if (!startTask("quit", [exit = desktop.exit] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          exit(0);
        }))
      desktop.exit(0);
    return ServerResponse::empty();
  });
}

bool hasArg(const std::vector<std::string>& args, std::string_view flag) {
  // The start moves past the program name only when there is one, because stepping beyond the end
  // of an empty vector is undefined.
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

}  // namespace telvo::app
