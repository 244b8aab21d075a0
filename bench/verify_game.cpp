// SPDX-License-Identifier: MIT
// The repeated start's check of a complete vanilla installation: ensureVanilla
// on a game directory with a client jar, 60 libraries and 4,000 asset objects.
//   telvo-bench-game setup DIR     writes the installation below DIR, the
//                                  file lists the reference tools need
//                                  (DIR.hashed, DIR.objects) and DIR.done
//   telvo-bench-game run DIR [N]   runs ensureVanilla N times (default 1)
//                                  and prints the best time in seconds
//   telvo-bench-game setup-play DATA MANIFEST BASE
//                                  a whole installation in the data
//                                  directory DATA (.telvo): the same game,
//                                  a Java runtime whose "java" sleeps a
//                                  second, the NeoForge loader and 300 mods of
//                                  1-8 MiB; the manifest naming them (files
//                                  below BASE) goes to MANIFEST, and the
//                                  file lists beside DATA grow by the mods
//                                  (hashed) and the loader's files (stat)
// The services point at a closed port: a check that asked the network would
// fail instead of being timed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "install/vanilla.hpp"
#include "net/http_client.hpp"

namespace fs = std::filesystem;
using telvo::json::Json;

namespace {

constexpr int kLibraries = 60;
constexpr int kObjects = 4000;
const std::string kId = "1.21.1";

// Deterministic filler, different per file.
std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

int setup(const fs::path& dir) {
  const fs::path game = dir / "game";
  const std::string base = telvo::pathString(dir);
  fs::remove(telvo::u8path(base + ".done"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream hashed(base + ".hashed");   // client and libraries, for sha1sum
  std::ofstream stated(base + ".objects");  // asset objects, for stat

  // Sizes close to a real 1.21 installation: a 26 MB client, libraries from
  // a few kilobytes to a few megabytes (about 45 MB together).
  const std::string client = bytes(26u << 20, 1);
  put(game / "versions" / kId / (kId + ".jar"), client);
  hashed << telvo::pathString(game / "versions" / kId / (kId + ".jar")) << '\n';
  Json libs = Json::array();
  for (int i = 0; i < kLibraries; ++i) {
    const size_t size = i % 10 == 0 ? (3u << 20) + i * 4096 : 40000u + static_cast<size_t>(i) * 9000u;
    const std::string data = bytes(size, 100 + i);
    const std::string path = "org/example/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
    put(game / "libraries" / path, data);
    hashed << telvo::pathString(game / "libraries" / path) << '\n';
    libs.push_back({{"name", "org.example:lib" + std::to_string(i) + ":1.0"},
                    {"downloads",
                     {{"artifact",
                       {{"path", path}, {"sha1", telvo::crypto::sha1Hex(data)}, {"size", data.size()},
                        {"url", "http://127.0.0.1:1/" + path}}}}}});
  }

  Json objects = Json::object();
  for (int i = 0; i < kObjects; ++i) {
    const std::string data = bytes(200 + static_cast<size_t>(i % 97) * 40, 10000 + i);
    const std::string hash = telvo::crypto::sha1Hex(data);
    const fs::path p = game / "assets" / "objects" / hash.substr(0, 2) / hash;
    put(p, data);
    stated << telvo::pathString(p) << '\n';
    objects["minecraft/asset" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", data.size()}};
  }
  const std::string index = Json{{"objects", objects}}.dump();
  put(game / "assets" / "indexes" / "17.json", index);
  hashed << telvo::pathString(game / "assets" / "indexes" / "17.json") << '\n';

  const Json description = {
      {"id", kId},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"downloads",
       {{"client", {{"sha1", telvo::crypto::sha1Hex(client)}, {"size", client.size()}, {"url", "http://127.0.0.1:1/c"}}}}},
      {"assetIndex",
       {{"id", "17"}, {"sha1", telvo::crypto::sha1Hex(index)}, {"size", index.size()}, {"url", "http://127.0.0.1:1/i"}}},
      {"libraries", libs}};
  put(game / "versions" / kId / (kId + ".json"), description.dump(2));
  hashed.close();
  stated.close();
  put(telvo::u8path(base + ".done"), "");
  return 0;
}

int run(const fs::path& dir, int rounds) {
  auto http = telvo::net::makeHttpClient();
  telvo::pack::Downloader downloader(*http);
  telvo::Endpoints endpoints;
  endpoints.mojangMeta = "http://127.0.0.1:1";
  endpoints.mojangResources = "http://127.0.0.1:1";
  telvo::install::VanillaEnv env{downloader, *http, endpoints, dir / "game", "windows"};
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    telvo::Status status;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = telvo::install::ensureVanilla(env, kId, status);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "ensureVanilla: %s\n", r.error().message.c_str());
      return 1;
    }
    best = std::min(best, s);
  }
  std::printf("%.4f\n", best);
  return 0;
}

int setupPlay(const fs::path& data, const fs::path& manifestFile, const std::string& base) {
  if (int r = setup(data); r != 0) return r;
  const std::string listBase = telvo::pathString(data);
  std::ofstream hashed(listBase + ".hashed", std::ios::app);
  std::ofstream stated(listBase + ".objects", std::ios::app);
  const fs::path game = data / "game";

  const fs::path java = data / "runtime" / "java-21" / "jdk-21.0.5+11-jre" / "bin" / "java";
  put(java, "#!/bin/sh\nexec /bin/sleep 1\n");
  fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  stated << telvo::pathString(java) << '\n';
  // The records that a finished unpack and a finished NeoForge run leave:
  // without them the launcher takes the runtime and the loader for half made.
  const fs::path unpacked = data / "runtime" / "java-21" / "telvo-unpacked";
  put(unpacked, "bench");
  stated << telvo::pathString(unpacked) << '\n';

  const std::string v = "21.1.77", id = "neoforge-" + v;
  Json libs = Json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string path = "net/neoforged/part" + std::to_string(i) + "/1.0/part" + std::to_string(i) + "-1.0.jar";
    put(game / "libraries" / path, bytes(30000 + static_cast<size_t>(i) * 5000, 500 + i));
    stated << telvo::pathString(game / "libraries" / path) << '\n';
    libs.push_back({{"name", "net.neoforged:part" + std::to_string(i) + ":1.0"},
                    {"downloads", {{"artifact", {{"path", path}, {"url", ""}}}}}});
  }
  const fs::path client = game / "libraries/net/neoforged/neoforge" / v / ("neoforge-" + v + "-client.jar");
  put(client, bytes(2u << 20, 7));
  stated << telvo::pathString(client) << '\n';
  const Json loader = {{"id", id}, {"inheritsFrom", kId}, {"mainClass", "net.neoforged.fml.startup.Client"},
                       {"libraries", libs}};
  put(game / "versions" / id / (id + ".json"), loader.dump(2));
  stated << telvo::pathString(game / "versions" / id / (id + ".json")) << '\n';
  put(game / "versions" / id / "telvo-installed.json", Json{{"neoforge", v}, {"minecraft", kId}}.dump());
  stated << telvo::pathString(game / "versions" / id / "telvo-installed.json") << '\n';

  Json files = Json::array();
  std::uint32_t x = 2;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    const size_t size = (1u << 20) + (x >> 8) % (7u << 20);
    const std::string data = bytes(size, 20000 + i);
    const std::string path = "mods/mod-" + std::to_string(1000 + i) + ".jar";
    put(game / path, data);
    hashed << telvo::pathString(game / path) << '\n';
    files.push_back({{"path", path}, {"sha1", telvo::crypto::sha1Hex(data)}, {"size", size}, {"url", base + "/" + path}});
  }
  const Json manifest = {{"pack_version", "bench"},
                         {"minecraft", kId},
                         {"neoforge", v},
                         {"java_major", 21},
                         {"server", "127.0.0.1:25565"},
                         {"server_name", "TELVO"},
                         {"map_url", base + "/hub/"},
                         {"strict_dirs", Json::array({"mods"})},
                         {"files", files},
                         {"launcher", {{"version", "1.5.1"}, {"url", ""}, {"sha1", ""}}}};
  put(manifestFile, manifest.dump());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "setup") return setup(argv[2]);
  if (mode == "run") return run(argv[2], argc > 3 ? std::stoi(argv[3]) : 1);
  if (mode == "setup-play" && argc > 4) return setupPlay(telvo::u8path(argv[2]), telvo::u8path(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: telvo-bench-game setup DIR | run DIR [N] | setup-play DATA MANIFEST BASE\n");
  return 2;
}
