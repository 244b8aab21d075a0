// SPDX-License-Identifier: MIT
// A stand-in browser for the end-to-end tests. Copied to where the launcher
// looks for browsers; what it does is read from "<own path>.mode" beside it:
//   silent      start and never show the page (stays alive for a while)
//   poll N      fetch the --app address's /api/state N times, then end
// It records, beside itself: ".args" the arguments as a JSON array line,
// ".started" its process id and start time, ".polls" one line per fetch with
// the status and the time (milliseconds since the epoch).
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"

using namespace telvo;

namespace {
long long epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path beside(const char* ext) {
  auto p = platform::ownExecutable();
  p += ext;
  return p;
}

void append(const std::filesystem::path& p, const std::string& line) {
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f << line << "\n";
}
}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::commandLineArgs(argc, argv);
  json::Json list = json::Json::array();
  for (size_t i = 1; i < args.size(); ++i) list.push_back(args[i]);
  append(beside(".args"), list.dump());
  append(beside(".started"), std::to_string(platform::processId()) + " " + std::to_string(epochMs()));

  std::ifstream modeFile(beside(".mode"), std::ios::binary);
  std::string mode;
  int count = 0;
  modeFile >> mode >> count;
  if (mode != "poll") {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  std::string page;
  for (const auto& a : args)
    if (a.starts_with("--app=")) page = a.substr(6);
  // The page sends the key from its address's fragment, as the real page does.
  std::string key;
  if (auto at = page.find("#key="); at != std::string::npos) {
    key = page.substr(at + 5);
    page.resize(at);
  }
  auto client = net::makeHttpClient();
  for (int i = 0; i < count; ++i) {
    net::Request req;
    req.url = page + "api/state";
    req.headers.emplace_back("X-Telvo-Key", key);
    req.timeout = std::chrono::seconds(10);
    auto r = net::fetch(*client, req);
    append(beside(".polls"), std::to_string(r ? r->head.status : 0) + " " + std::to_string(epochMs()));
    if (i + 1 < count) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return 0;
}
