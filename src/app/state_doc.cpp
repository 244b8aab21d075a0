// SPDX-License-Identifier: MIT
#include "app/state_doc.hpp"

#include <cmath>
#include <cstdint>
#include <map>

#include "core/build_info.hpp"

namespace telvo::app {

namespace {
// Whole fractions are written as integers (0 and 1, not 0.0 and 1.0), the
// shortest form of the number, as the rest of the document's numbers are.
json::OrderedJson fraction(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

json::OrderedJson statusObject(const StatusFields& f) {
  json::OrderedJson o = json::OrderedJson::object();
  o["busy"] = f.busy;
  o["stage"] = f.stage;
  o["detail"] = f.detail;
  o["progress"] = fraction(f.progress);
  o["error"] = f.error;
  o["done"] = f.done;
  return o;
}
}  // namespace

json::OrderedJson stateDocument(const Context& ctx, const Machine& machine) {
  auto [manifest, manifestError] = ctx.shared.manifest();
  // One reading of the settings serves both the settings object and the
  // lite figure, so the two never disagree within one document.
  const Settings settings = loadSettings(ctx.paths);

  // A sorted map puts the top-level keys in alphabetical order whatever the
  // order they are filled in.
  std::map<std::string, json::OrderedJson> top;
  top["settings"] = settingsObject(settings);
  top["status"] = statusObject(ctx.shared.status.snapshot());
  top["launcher_version"] = std::string(kVersion);
  top["manifest_error"] = manifestError;
  top["loading"] = !manifest && manifestError.empty();
  top["hw"] = hwInfo(settings, machine);
  if (manifest) {
    top["news"] = manifest->News;
    top["map_url"] = manifest->MapURL;
    top["server"] = manifest->Server;
    top["pack_version"] = manifest->PackVersion;
    top["minecraft"] = manifest->Minecraft;
    top["neoforge"] = manifest->NeoForge;
    const auto& l = manifest->Launcher;
    // Any other version counts, older ones too: the operators may roll back.
    if (!l.Version.empty() && l.Version != kVersion && !l.URL.empty()) top["launcher_update"] = l.Version;
  }
  json::OrderedJson doc = json::OrderedJson::object();
  for (auto& [k, v] : top) doc[k] = std::move(v);
  return doc;
}

void addStateRoute(Router& router, const Context& ctx, MachineProbe probe) {
  router.add("/api/state", [ctx, probe = std::move(probe)](const net::ServerRequest&) {
    ctx.shared.touchContact();
    ctx.shared.uiSeen.store(true);
    net::ServerResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json::writeForPage(stateDocument(ctx, probe()));
    return r;
  });
}

}  // namespace telvo::app
