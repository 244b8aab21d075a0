// SPDX-License-Identifier: MIT
// Benchmark driver: runs one of our operations on a prepared data set so that
// bench/run can time it against a reference tool in the same run.
//   telvo-bench download LIST WORKERS   fetch every job of LIST
//   telvo-bench download-flushed LIST WORKERS   the same, each file flushed
//   telvo-bench verify LIST WORKERS     the same list with every file in place
//   telvo-bench unzip ARCHIVE FOLDER
//   telvo-bench sync GAME PACKLIST      syncPack on a complete pack in GAME
// LIST holds one job per line: url, destination, sha1, size, tab-separated.
// PACKLIST holds one pack file per line: path below GAME, sha1, size; its
// files under mods/ make the strict folder.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/status.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "pack/sync.hpp"
#include "pack/unzip.hpp"

using namespace telvo;

namespace {

std::vector<pack::dlJob> readList(const char* file) {
  std::vector<pack::dlJob> jobs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    pack::dlJob j;
    std::string dst, size;
    if (!std::getline(f, j.URL, '\t') || !std::getline(f, dst, '\t') || !std::getline(f, j.SHA, '\t') ||
        !std::getline(f, size))
      continue;
    j.Dst = u8path(dst);
    j.Size = std::stoll(size);
    jobs.push_back(std::move(j));
  }
  return jobs;
}

pack::Manifest readPack(const char* file) {
  pack::Manifest m;
  m.StrictDirs = {"mods"};
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    pack::PackFile p;
    std::string size;
    if (!std::getline(f, p.Path, '\t') || !std::getline(f, p.SHA1, '\t') || !std::getline(f, size)) continue;
    p.Size = std::stoll(size);
    // Nothing may be fetched: a request would find this closed port.
    p.URL = "http://127.0.0.1:9/" + p.Path;
    m.Files.push_back(std::move(p));
  }
  return m;
}

int usage() {
  std::fprintf(stderr, "usage: telvo-bench download|download-flushed|verify LIST WORKERS | unzip ARCHIVE FOLDER | sync GAME PACKLIST\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string op = argv[1];
  if (op == "download" || op == "download-flushed" || op == "verify") {
    auto jobs = readList(argv[2]);
    // Libraries and mods, which every start hashes again; download-flushed
    // stands for asset objects, which later starts check by size alone.
    for (auto& j : jobs) j.Rehashed = op != "download-flushed";
    auto http = net::makeHttpClient();
    pack::Downloader dl(*http);
    Status status;
    auto r = dl.downloadAll(jobs, std::stoi(argv[3]), status, "bench");
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    auto s = status.snapshot();
    // A verify run must not have fetched anything: the status stays untouched.
    if (op == "verify" && !s.stage.empty()) {
      std::fprintf(stderr, "verify fetched files: %s\n", s.detail.c_str());
      return 1;
    }
    std::fprintf(stderr, "%zu jobs, %s\n", jobs.size(), s.detail.empty() ? "all in place" : s.detail.c_str());
    return 0;
  }
  if (op == "sync") {
    Paths paths;
    paths.game = u8path(argv[2]);
    paths.data = paths.game.parent_path();
    paths.cache = paths.data / "cache";
    const auto manifest = readPack(argv[3]);
    auto http = net::makeHttpClient();
    pack::Downloader dl(*http);
    Status status;
    auto r = pack::syncPack(dl, paths, manifest, status, false);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    if (status.snapshot().stage != "Проверяю моды и настройки") {
      std::fprintf(stderr, "sync fetched files: %s\n", status.snapshot().detail.c_str());
      return 1;
    }
    std::fprintf(stderr, "%zu pack files, all in place\n", manifest.Files.size());
    return 0;
  }
  if (op == "unzip") {
    auto r = pack::unzip(u8path(argv[2]), u8path(argv[3]));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    return 0;
  }
  return usage();
}
