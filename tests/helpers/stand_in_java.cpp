// SPDX-License-Identifier: MIT
// Stands in for java.exe and javaw.exe where no Java runs (the Windows build
// under Wine). Started as "-jar <installer> --install-client <game>" it does
// what the stand-in NeoForge installer does for mode "ok": the record of
// its run, the loader's description from the jar's version.json, its client
// file, the success line. Started with the stand-in game's main class "FakeGame" it does what
// the stand-in game does: prints what it was given, then ends with the code
// that "--exit <n>" asks for after "--sleep-ms <n>" (and, with "--until
// <file>", once that file exists; two minutes at most), with "--lines <n>"
// numbered lines on standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "pack/zip.hpp"
#include "platform/process.hpp"

using namespace telvo;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> readJar(const fs::path& jar) {
  std::map<std::string, std::string> out;
  auto zip = pack::ZipReader::open(jar);
  if (!zip) return out;
  for (const auto& e : zip->entries()) {
    auto data = zip->openEntry(e);
    if (!data) continue;
    std::string bytes;
    (void)zip->copy(*data, [&](std::string_view piece) -> Result<void> {
      bytes.append(piece);
      return {};
    });
    out[e.name] = std::move(bytes);
  }
  return out;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

int install(const fs::path& jar, const fs::path& game) {
  // A line per run in the working folder, as the stand-in installer keeps.
  std::ofstream(fs::current_path() / "installer-runs.txt", std::ios::binary | std::ios::app)
      << "--install-client | " << pathString(game) << "\n";
  auto files = readJar(jar);
  std::map<std::string, std::string> props;
  std::istringstream in(files["fake-installer.properties"]);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
  std::printf("Target Directory: %s\n", pathString(game).c_str());
  if (!fs::exists(game / "launcher_profiles.json")) {
    std::fprintf(stderr, "There is no minecraft launcher profile in \"%s\"\n", pathString(game).c_str());
    return 1;
  }
  const std::string version = props["version"], id = "neoforge-" + version;
  writeFile(game / "versions" / id / (id + ".json"), files["version.json"]);
  writeFile(game / "libraries/net/neoforged/neoforge" / version / ("neoforge-" + version + "-client.jar"),
            std::string(2048, '\0'));
  std::printf("Successfully installed client into launcher.\n");
  return 0;
}

int game(const std::vector<std::string>& args, size_t mainClass) {
  for (size_t i = 1; i < mainClass; ++i) std::printf("jvm: %s\n", args[i].c_str());
  std::printf("cwd: %s\n", pathString(fs::current_path()).c_str());
  int exit = 0, lines = 0, sleepMs = 0;
  std::string until;
  for (size_t i = mainClass + 1; i < args.size(); ++i) {
    std::printf("arg: %s\n", args[i].c_str());
    if (i + 1 < args.size() && args[i] == "--exit") exit = std::stoi(args[i + 1]);
    if (i + 1 < args.size() && args[i] == "--lines") lines = std::stoi(args[i + 1]);
    if (i + 1 < args.size() && args[i] == "--sleep-ms") sleepMs = std::stoi(args[i + 1]);
    if (i + 1 < args.size() && args[i] == "--until") until = args[i + 1];
  }
  std::fflush(stdout);
  for (int i = 1; i <= lines; ++i) std::fprintf(stderr, "line %d\n", i);
  std::fflush(stderr);
  std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  for (int i = 0; !until.empty() && i < 2400 && !fs::exists(u8path(until)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return exit;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::commandLineArgs(argc, argv);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-jar" && i + 3 < args.size() && args[i + 2] == "--install-client")
      return install(u8path(args[i + 1]), u8path(args[i + 3]));
    if (args[i] == "FakeGame") return game(args, i);
  }
  std::fprintf(stderr, "stand-in java: nothing to do\n");
  return 2;
}
