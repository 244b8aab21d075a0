// SPDX-License-Identifier: MIT
#include "app/settings.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "platform/replace_file.hpp"

namespace telvo::app {

namespace {
// The rename already keeps readers from half a file. The lock keeps this
// process's own readers from holding the file open at the moment of the
// rename, which Windows would refuse.
std::mutex g_fileMu;

std::optional<std::string> readWhole(const std::filesystem::path& p) {
  std::lock_guard lk(g_fileMu);
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace

std::filesystem::path settingsPath(const Paths& paths) { return paths.data / "launcher.json"; }

void decodeSettings(const json::Json& doc, Settings& s, json::Reader& r) {
  if (!r.root(doc)) return;
  r.str(doc, "nick", s.Nick);
  r.i64(doc, "ram", s.RAM);
  r.boolean(doc, "autojoin", s.AutoJoin);
  r.optBoolean(doc, "lite", s.Lite);
}

Settings loadSettings(const Paths& paths) {
  Settings s;
  if (auto text = readWhole(settingsPath(paths))) {
    if (auto doc = json::parse(*text)) {
      json::Reader r("settings");
      decodeSettings(*doc, s, r);  // what fits applies; the rest keeps its default
    }
  }
  if (s.RAM < kMinRAM) s.RAM = kDefaultRAM;
  return s;
}

json::OrderedJson settingsObject(const Settings& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["nick"] = s.Nick;
  o["ram"] = s.RAM;
  o["autojoin"] = s.AutoJoin;
  if (s.Lite) o["lite"] = *s.Lite;
  return o;
}

std::string encodeSettings(const Settings& s) {
  return json::escapeHTML(settingsObject(s).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace));
}

void saveSettings(const Paths& paths, const Settings& s) {
  const std::string text = encodeSettings(s);
  std::lock_guard lk(g_fileMu);
  // The player's choices are still in the page and the next save tries
  // again; the log keeps why this one failed.
  if (auto r = platform::replaceFile(settingsPath(paths), text, 0644); !r)
    logf("settings: {}", r.error().message);
}

void addSettingsRoute(Router& router, const Context& ctx) {
  router.add("/api/settings", [paths = ctx.paths](const net::ServerRequest& req) {
    auto doc = json::parse(req.body);
    if (!doc) return net::ServerResponse::empty();
    Settings s{.Nick = "", .RAM = 0, .AutoJoin = false, .Lite = std::nullopt};
    json::Reader r("settings");
    decodeSettings(*doc, s, r);
    if (r.error()) return net::ServerResponse::empty();
    if (s.RAM < kMinRAM) s.RAM = kMinRAM;
    saveSettings(paths, s);
    return net::ServerResponse::empty();
  });
}

}  // namespace telvo::app
