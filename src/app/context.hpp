// SPDX-License-Identifier: MIT
#pragma once
// What the request handlers and background tasks work with. Built once by the
// entry point; tests build their own with fakes in place of the desktop.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shared.hpp"
#include "core/build_info.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"

namespace telvo::app {

// Effects outside the launcher, behind a seam so tests can watch them.
struct Desktop {
  std::function<void(const std::string& url)> openUrl;
  std::function<void(const std::filesystem::path& folder)> openFolder;
  std::function<void(int code)> exit;
  // Puts a new build in place of the running one and starts it with args.
  std::function<Result<void>(const std::filesystem::path& newFile, const std::vector<std::string>& args)>
      replaceSelf;
};
Desktop realDesktop();

struct Context {
  Paths paths;
  SharedState& shared;
  net::HttpClient& http;
  Endpoints endpoints;
  Desktop desktop;
  std::vector<std::string> args{};  // the command line, program name first
  std::string manifestURL = pack::manifestURL();
  // The waits of the play sequence and the update (automatic play's start,
  // the pause before a restart).
  TimeSource time = realTime();
  // The session heartbeat's minute.
  TimeSource heartbeatTime = realTime();
  pack::Sleep retryPause{};  // between download attempts; empty: real pauses
  std::string packKey = pack::packKey();  // empty: the build takes unsigned manifests
  std::string packNextKey = pack::packNextKey();  // a second trusted key while the pack moves to it
};

}  // namespace telvo::app
