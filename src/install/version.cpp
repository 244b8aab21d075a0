// SPDX-License-Identifier: MIT
#include "install/version.hpp"

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/safe_join.hpp"

namespace telvo::install {

namespace fs = std::filesystem;
using json::Json;

namespace {

bool ruleMatches(const Rule& r, const Features& features, std::string_view os) {
  if (auto it = r.OS.find("name"); it != r.OS.end() && it->second != os) return false;
  // The launcher runs on 64-bit systems only.
  if (auto it = r.OS.find("arch"); it != r.OS.end() && it->second == "x86") return false;
  for (const auto& [name, want] : r.Features) {
    auto have = features.find(name);
    if ((have != features.end() && have->second) != want) return false;
  }
  return true;
}

// A list longer than any real description is refused before it is copied.
bool checkLength(json::Reader& r, std::string_view field, const Json& list) {
  if (list.size() <= kMaxListLength) return true;
  if (!r.error()) r.fail(field, fmt::format("a list of at most {} elements", kMaxListLength), list);
  return false;
}

void decodeArtifact(const Json& v, Artifact& a, json::Reader& r) {
  r.str(v, "path", a.Path);
  r.str(v, "sha1", a.SHA1);
  r.i64(v, "size", a.Size);
  r.str(v, "url", a.URL);
}

void decodeRule(const Json& v, Rule& rule, json::Reader& r) {
  r.str(v, "action", rule.Action);
  if (const Json* os = r.object(v, "os")) {
    json::Reader::Scope in(r, "os");
    for (const char* key : {"name", "arch"}) {
      std::string value;
      if (os->contains(key) && !(*os)[key].is_null() && r.str(*os, key, value)) rule.OS[key] = value;
    }
  }
  if (const Json* f = r.object(v, "features")) {
    for (const auto& [name, value] : f->items()) {
      if (value.is_boolean()) {
        rule.Features[name] = value.get<bool>();
      } else if (value.is_null()) {
        rule.Features[name] = false;
      } else {
        r.fail(r.path("features." + name), "bool", value);
      }
    }
  }
}

void decodeRulesInto(const Json& v, std::vector<Rule>& rules, json::Reader& r) {
  const Json* list = r.array(v, "rules");
  if (!list || !checkLength(r, r.path("rules"), *list)) return;
  rules.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& e = (*list)[i];
    Rule rule;
    std::string where = "rules[" + std::to_string(i) + "]";
    if (e.is_object()) {
      json::Reader::Scope in(r, where);
      decodeRule(e, rule, r);
    } else if (!e.is_null()) {
      r.fail(r.path(where), "Rule", e);
    }
    rules.push_back(std::move(rule));
  }
}

void decodeLibrary(const Json& v, Library& lib, json::Reader& r) {
  r.str(v, "name", lib.Name);
  r.str(v, "url", lib.URL);
  if (const Json* d = r.object(v, "downloads")) {
    json::Reader::Scope in(r, "downloads");
    if (const Json* a = r.object(*d, "artifact")) {
      json::Reader::Scope in2(r, "artifact");
      lib.Downloads.Artifact.emplace();
      decodeArtifact(*a, *lib.Downloads.Artifact, r);
    }
  }
  decodeRulesInto(v, lib.Rules, r);
}

void decodeRawList(const Json& obj, std::string_view key, std::vector<Json>& out, json::Reader& r) {
  const Json* list = r.array(obj, key);
  if (!list || !checkLength(r, r.path(key), *list)) return;
  out.assign(list->begin(), list->end());
}

void decodeVersion(const Json& doc, VersionJSON& v, json::Reader& r) {
  if (!r.root(doc)) return;
  r.str(doc, "id", v.ID);
  r.str(doc, "inheritsFrom", v.InheritsFrom);
  r.str(doc, "mainClass", v.MainClass);
  r.str(doc, "type", v.Type);
  if (const Json* a = r.object(doc, "arguments")) {
    json::Reader::Scope in(r, "arguments");
    decodeRawList(*a, "game", v.Arguments.Game, r);
    decodeRawList(*a, "jvm", v.Arguments.JVM, r);
  }
  if (const Json* a = r.object(doc, "assetIndex")) {
    json::Reader::Scope in(r, "assetIndex");
    r.str(*a, "id", v.AssetIndex.ID);
    r.str(*a, "sha1", v.AssetIndex.SHA1);
    r.i64(*a, "size", v.AssetIndex.Size);
    r.str(*a, "url", v.AssetIndex.URL);
  }
  if (const Json* d = r.object(doc, "downloads")) {
    json::Reader::Scope in(r, "downloads");
    if (const Json* c = r.object(*d, "client")) {
      json::Reader::Scope in2(r, "client");
      decodeArtifact(*c, v.Downloads.Client, r);
    }
  }
  decodeLibraries(doc, v.Libraries, r);
}

}  // namespace

void decodeLibraries(const Json& doc, std::vector<Library>& out, json::Reader& r) {
  const Json* libs = r.array(doc, "libraries");
  if (!libs || !checkLength(r, "libraries", *libs)) return;
  out.clear();
  out.reserve(libs->size());
  for (size_t i = 0; i < libs->size(); ++i) {
    const Json& e = (*libs)[i];
    Library lib;
    std::string where = "libraries[" + std::to_string(i) + "]";
    if (e.is_object()) {
      json::Reader::Scope in(r, where);
      decodeLibrary(e, lib, r);
    } else if (!e.is_null()) {
      r.fail(where, "Library", e);
    }
    out.push_back(std::move(lib));
  }
}

bool rulesAllow(const std::vector<Rule>& rules, const Features& features, std::string_view os) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& r : rules)
    if (ruleMatches(r, features, os)) allowed = r.Action == "allow";
  return allowed;
}

Result<std::vector<Rule>> decodeRules(const Json& object) {
  std::vector<Rule> rules;
  json::Reader r;
  decodeRulesInto(object, rules, r);
  if (r.error()) return *r.error();
  return rules;
}

std::string mavenPath(std::string_view coordinate) {
  std::string_view ext = "jar";
  if (size_t at = coordinate.find('@'); at != std::string_view::npos) {
    ext = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
  }
  auto parts = splitOn(coordinate, ':');
  if (parts.size() < 3) return {};
  std::string group(parts[0]);
  for (char& c : group)
    if (c == '.') c = '/';
  std::string file = fmt::format("{}-{}", parts[1], parts[2]);
  if (parts.size() > 3) file += fmt::format("-{}", parts[3]);
  return fmt::format("{}/{}/{}/{}.{}", group, parts[1], parts[2], file, ext);
}

std::string libKey(std::string_view coordinate) {
  auto parts = splitOn(coordinate.substr(0, coordinate.find('@')), ':');
  if (parts.size() > 3) return fmt::format("{}:{}:{}", parts[0], parts[1], parts[3]);
  if (parts.size() >= 2) return fmt::format("{}:{}", parts[0], parts[1]);
  return std::string(coordinate);
}

Result<json::Json> parseBounded(std::string_view text, int maxDepth) {
  if (json::nestingDepth(text) > static_cast<size_t>(maxDepth))
    return makeError(fmt::format("json: вложенность глубже {} уровней", maxDepth));
  return json::parse(text);
}

Result<VersionJSON> parseVersion(std::string_view text) {
  auto doc = parseBounded(text, kMaxDepth);
  if (!doc) return doc.error();
  VersionJSON v;
  json::Reader r;
  decodeVersion(*doc, v, r);
  if (r.error()) return *r.error();
  return v;
}

Result<fs::path> versionFolder(const fs::path& gameDir, std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string_view::npos)
    return makeError(fmt::format("недопустимое имя версии \"{}\"", id));
  auto dir = platform::joinInside(gameDir / "versions", id);
  if (!dir) return makeError(fmt::format("недопустимое имя версии \"{}\": {}", id, dir.error().message));
  return dir;
}

Result<VersionJSON> readVersion(const fs::path& gameDir, std::string_view id) {
  auto dir = versionFolder(gameDir, id);
  if (!dir) return dir.error();
  auto text = platform::readWholeFile(*dir / u8path(std::string(id) + ".json"), kMaxDocumentBytes);
  if (!text) return text.error();
  return parseVersion(*text);
}

}  // namespace telvo::install
