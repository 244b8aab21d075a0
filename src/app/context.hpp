// SPDX-License-Identifier: MIT
#pragma once
// What the request handlers and background tasks work with. Built once by the
// entry point; tests build their own with fakes in place of the desktop.
#include <filesystem>
#include <functional>
#include <string>

#include "app/shared.hpp"
#include "core/build_info.hpp"
#include "net/http_client.hpp"

namespace telvo::app {

// Effects outside the launcher, behind a seam so tests can watch them.
struct Desktop {
  std::function<void(const std::string& url)> openUrl;
  std::function<void(const std::filesystem::path& folder)> openFolder;
  std::function<void(int code)> exit;
};
Desktop realDesktop();

struct Context {
  Paths paths;
  SharedState& shared;
  net::HttpClient& http;
  Endpoints endpoints;
  Desktop desktop;
};

}  // namespace telvo::app
