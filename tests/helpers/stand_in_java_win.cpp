// SPDX-License-Identifier: MIT
// Stands in for java.exe and javaw.exe where no Java runs (the Windows build
// under Wine), with the real one's limits: it takes its arguments as
// main(argc, argv), in the system's ANSI code page, and finds its home by
// its ANSI module name, so a path with a letter that the code page lacks
// reaches it as question marks, as it would reach Java. Every path it is
// given is looked up with ANSI calls first; one that is not there fails as
// Java fails ("Error: Could not find or load main class", exit 1). The
// first line it prints is the code page it read its arguments in.
//
// Windows names a program's module by the path it was started by (short
// names kept, as programs started through one see), Wine by the long path
// whatever it was started by. So the module name is taken as Windows gives
// it: the program's own path from its command line, read in the code page.
//
// Started as "-jar <installer> --install-client <game>" it does what the
// stand-in NeoForge installer does for mode "ok": the record of its run, the
// loader's description from the jar's version.json, its client file, the
// success line. Started with the stand-in game's main class "FakeGame" it
// does what the stand-in game does: prints what it was given, then ends
// with the code that "--exit <n>" asks for after "--sleep-ms <n>" (and, with
// "--until <file>", once that file exists; two minutes at most), with
// "--lines <n>" numbered lines on standard error.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.hpp"
#include "pack/zip.hpp"

using namespace telvo;
namespace fs = std::filesystem;

namespace {

bool ansiExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file that Java opens for an argument: the text read in the code page
// it came in.
fs::path ansiPath(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return fs::path(wide);
}

std::string parentOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Java's home is the folder above the bin folder it was started from.
bool homeFound(const std::string& module) {
  const std::string cfg = parentOf(parentOf(module)) + "\\lib\\jvm.cfg";
  if (ansiExists(cfg)) return true;
  std::printf("Error: could not open `%s'\n", cfg.c_str());
  return false;
}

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

int install(const std::string& jarArg, const std::string& gameArg) {
  if (!ansiExists(jarArg)) {
    std::printf("Error: Unable to access jarfile %s\n", jarArg.c_str());
    return 1;
  }
  const fs::path jar = ansiPath(jarArg), game = ansiPath(gameArg);
  // A line per run in the working folder, as the stand-in installer keeps.
  std::ofstream(fs::current_path() / "installer-runs.txt", std::ios::binary | std::ios::app)
      << "--install-client | " << gameArg << "\n";
  auto files = readJar(jar);
  std::map<std::string, std::string> props;
  std::istringstream in(files["fake-installer.properties"]);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
  std::printf("Target Directory: %s\n", gameArg.c_str());
  if (!ansiExists(gameArg + "\\launcher_profiles.json")) {
    std::printf("There is no minecraft launcher profile in \"%s\"\n", gameArg.c_str());
    return 1;
  }
  const std::string version = props["version"], id = "neoforge-" + version;
  writeFile(game / "versions" / id / (id + ".json"), files["version.json"]);
  writeFile(game / "libraries/net/neoforged/neoforge" / version / ("neoforge-" + version + "-client.jar"),
            std::string(2048, '\0'));
  std::printf("Successfully installed client into launcher.\n");
  return 0;
}

// The paths the game's command line hands to Java and the game: the class
// path and module path entries, the natives and library folders, the game
// and assets folders. The first that is not there, or empty.
std::string missingPath(const std::vector<std::string>& args, size_t mainClass) {
  std::vector<std::string> paths;
  auto list = [&](const std::string& value) {
    for (std::string_view entry : splitOn(value, ';'))
      if (!entry.empty()) paths.emplace_back(entry);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (i < mainClass && hasNext && (a == "-cp" || a == "-classpath" || a == "-p" || a == "--module-path")) list(args[i + 1]);
    for (const char* option : {"-Djava.library.path=", "-DlibraryDirectory="})
      if (i < mainClass && a.starts_with(option)) paths.push_back(a.substr(std::string_view(option).size()));
    if (i > mainClass && hasNext && (a == "--gameDir" || a == "--assetsDir")) paths.push_back(args[i + 1]);
  }
  for (const std::string& p : paths)
    if (!ansiExists(p)) return p;
  return {};
}

int game(const std::vector<std::string>& args, size_t mainClass) {
  if (std::string missing = missingPath(args, mainClass); !missing.empty()) {
    std::printf("Error: Could not find or load main class %s\n", args[mainClass].c_str());
    std::printf("Caused by: java.lang.ClassNotFoundException: %s\n", args[mainClass].c_str());
    std::printf("(stand-in java: no such path: %s)\n", missing.c_str());
    return 1;
  }
  for (size_t i = 1; i < mainClass; ++i) std::printf("jvm: %s\n", args[i].c_str());
  char cwd[MAX_PATH * 4] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::printf("cwd: %s\n", cwd);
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
  for (int i = 0; !until.empty() && i < 2400 && !ansiExists(until); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return exit;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("acp: %u\n", GetACP());
  std::fflush(stdout);
  const std::vector<std::string> args(argv, argv + argc);
  if (!homeFound(args[0])) return 1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-jar" && i + 3 < args.size() && args[i + 2] == "--install-client")
      return install(args[i + 1], args[i + 3]);
    if (args[i] == "FakeGame") return game(args, i);
  }
  std::fprintf(stderr, "stand-in java: nothing to do\n");
  return 2;
}
