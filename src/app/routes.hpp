// SPDX-License-Identifier: MIT
#pragma once
// The local server's route table and the handlers of the launcher shell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/guard.hpp"
#include "net/http_server.hpp"

namespace telvo::app {

// Matching is on the path alone. A pattern ending in "/" claims every path
// below it; the longest claim wins; what nobody claims goes to "/".
class Router {
 public:
  void add(std::string pattern, net::Handler handler);
  net::ServerResponse handle(const net::ServerRequest& req) const;

 private:
  std::vector<std::pair<std::string, net::Handler>> routes_;
};

// The page, fonts, images, open-folder, open-address and quit routes.
void addShellRoutes(Router& router, const Context& ctx);

// Serves one embedded file; 404 when there is none of that name.
net::ServerResponse serveAsset(std::string_view name);
std::string contentTypeFor(std::string_view name);

// True when some argument after the program name equals flag exactly.
bool hasArg(const std::vector<std::string>& args, std::string_view flag);

}  // namespace telvo::app
