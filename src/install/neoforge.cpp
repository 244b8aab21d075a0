// SPDX-License-Identifier: MIT
#include "install/neoforge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/status.hpp"
#include "core/strings.hpp"
#include "install/expand.hpp"
#include "install/java_start.hpp"
#include "net/get_json.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "pack/zip.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "platform/text.hpp"

namespace telvo::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProfileStub = R"({"profiles":{},"version":3})";
constexpr std::uintmax_t kMinClientBytes = 1024;

// A real installer prints a few hundred kilobytes. One that prints without
// end must not take the launcher's memory or the player's disk: the start and
// the end are kept, since the end explains the failure.
class OutputKeeper {
 public:
  void add(std::string_view s) {
    if (head_.size() < kHead) {
      size_t take = std::min(kHead - head_.size(), s.size());
      head_.append(s.substr(0, take));
      s.remove_prefix(take);
    }
    if (s.empty()) return;
    tail_.append(s);
    if (tail_.size() > 2 * kTail) {
      size_t cut = tail_.size() - kTail;
      dropped_ += cut;
      tail_.erase(0, cut);
    }
  }
  // At most the first kHead and the last kTail bytes, with a note of what
  // was left out between them.
  std::string text() const {
    size_t more = tail_.size() > kTail ? tail_.size() - kTail : 0;
    std::uint64_t left = dropped_ + more;
    if (left == 0) return head_ + tail_;
    return head_ + fmt::format("\n[... {} bytes left out ...]\n", left) + tail_.substr(more);
  }

 private:
  static constexpr size_t kHead = 1u << 20;
  static constexpr size_t kTail = 3u << 20;
  std::string head_, tail_;
  std::uint64_t dropped_ = 0;
};

// A file the installer builds, below the libraries folder.
struct BuiltFile {
  std::string rel;   // '/' separated
  std::string name;  // without folders, for the reason text
};

std::vector<BuiltFile> builtFiles(const std::string& v, const std::string& m, const std::string& f) {
  std::vector<BuiltFile> out;
  out.push_back({fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-client.jar", v),
                 fmt::format("neoforge-{}-client.jar", v)});
  if (!f.empty()) {
    for (const char* kind : {"srg", "extra"})
      out.push_back({fmt::format("net/minecraft/client/{0}-{1}/client-{0}-{1}-{2}.jar", m, f, kind),
                     fmt::format("client-{}-{}-{}.jar", m, f, kind)});
  }
  return out;
}

// An installer document, or nothing when the entry cannot be read whole.
std::optional<std::string> readEntry(pack::ZipReader& zip, const pack::ZipEntry& entry) {
  if (entry.size > kMaxDocumentBytes) return std::nullopt;
  auto data = zip.openEntry(entry);
  if (!data) return std::nullopt;
  std::string text;
  auto copied = zip.copy(*data, [&](std::string_view piece) -> Result<void> {
    if (text.size() + piece.size() > kMaxDocumentBytes) return makeError("document too large");
    text.append(piece);
    return {};
  });
  if (!copied) return std::nullopt;
  return text;
}

// The installer is code that the launcher runs, so the archive is checked
// against the SHA-1 that a repository publishes beside it ("<jar>.sha1"),
// asked of the given addresses in order.
Result<std::string> installerDigest(net::HttpClient& http, const std::vector<std::string>& addresses) {
  Error last = makeError("нет адреса");
  for (const std::string& address : addresses) {
    const std::string url = address + ".sha1";
    auto body = net::getBody(http, url);
    if (!body) {
      last = body.error();
      logf("контрольная сумма NeoForge {}: {}", url, last.message);
      continue;
    }
    // "<40 hex digits>", optionally followed by blanks and a file name.
    constexpr std::string_view kBlanks = " \t\r\n";
    std::string_view text = *body;
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlanks)));
    std::string_view digest = text.substr(0, text.find_first_of(kBlanks));
    if (pack::isHexDigest(digest, 40)) return std::string(digest);
    last = makeError(fmt::format("{}: не похоже на SHA-1", url));
    logLine(last.message);
  }
  return makeError("не удалось узнать контрольную сумму установщика NeoForge: " + last.message, last.kind);
}

void removeVersionFolder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) logf("не удалось удалить {}: {}", pathString(dir), ec.message());
}

// The installer refuses a game directory without a launcher profile file.
void writeProfileStub(const fs::path& gameDir) {
  const fs::path file = gameDir / "launcher_profiles.json";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) return;
  if (auto r = platform::replaceFile(file, kProfileStub, 0644); !r)
    logf("launcher_profiles.json: {}", r.error().message);
}

}  // namespace

bool libsPresent(const fs::path& gameDir, const VersionJSON& description) {
  const fs::path libraries = gameDir / "libraries";
  for (const Library& lib : description.Libraries) {
    std::string path;
    if (lib.Downloads.Artifact && !lib.Downloads.Artifact->Path.empty())
      path = lib.Downloads.Artifact->Path;
    else
      path = mavenPath(lib.Name);
    if (path.empty()) continue;
    auto file = placeInside(libraries, path);
    if (!file || !telvo::exists(*file)) return false;
  }
  return true;
}

std::string neoFormVersion(const VersionJSON& description) {
  auto args = expandArgs(description.Arguments.Game, {}, {});
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fml.neoFormVersion") return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return {};
}

namespace {

// Written into the loader's version folder as the installation's last step,
// with the inputs that made it and the loader's own jar that its install
// profile named. The installer writes many files and can be killed between
// any two, so files that look whole prove nothing without it.
constexpr std::string_view kDoneRecord = "telvo-installed.json";

std::string doneRecord(const pack::Manifest& manifest, const std::string& loaderJar) {
  return json::Json{{"neoforge", manifest.NeoForge}, {"minecraft", manifest.Minecraft}, {"loader_jar", loaderJar}}
      .dump();
}

// The loader jar of a finished installation of this manifest's versions;
// nothing when there is none. A record written before the jar was recorded
// names the one that NeoForge's install profiles list today.
std::optional<std::string> recordedLoaderJar(const fs::path& versionDir, const pack::Manifest& manifest) {
  auto text = platform::readWholeFile(versionDir / u8path(kDoneRecord), 4096);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (field("neoforge") != manifest.NeoForge || field("minecraft") != manifest.Minecraft) return std::nullopt;
  if (!doc->contains("loader_jar"))
    return fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-universal.jar", manifest.NeoForge);
  return field("loader_jar");
}

// The jar that the install profile lists for the loader itself
// (net.neoforged:neoforge:<version>, the "universal" one where there are
// several), as a path below the libraries folder; empty when it lists none.
// The loader's description does not name it: the game finds it through the
// library folder, so only this tells that it belongs to the installation.
std::string loaderJarIn(const std::vector<Library>& libraries, std::string_view version) {
  std::string found;
  for (const Library& lib : libraries) {
    const auto parts = splitOn(lib.Name, ':');
    if (parts.size() < 3 || parts[0] != "net.neoforged" || parts[1] != "neoforge" || parts[2] != version) continue;
    const std::string path = lib.Downloads.Artifact && !lib.Downloads.Artifact->Path.empty()
                                 ? lib.Downloads.Artifact->Path
                                 : mavenPath(lib.Name);
    if (path.empty()) continue;
    if (parts.size() > 3 && parts[3] == "universal") return path;
    if (found.empty()) found = path;
  }
  return found;
}

}  // namespace

Readiness neoForgeReady(const fs::path& gameDir, const pack::Manifest& manifest, std::string_view id,
                        std::string_view loaderJar) {
  auto folder = versionFolder(gameDir, id);
  if (!folder || !telvo::exists(*folder / u8path(std::string(id) + ".json")))
    return {false, "нет файла версии"};
  auto description = readVersion(gameDir, id);
  if (!description) return {false, "файл версии повреждён"};
  if (!libsPresent(gameDir, *description)) return {false, "не хватает библиотек"};

  const fs::path libraries = gameDir / "libraries";
  const auto whole = [&libraries](const std::string& rel) {
    auto file = placeInside(libraries, rel);
    std::error_code ec;
    const std::uintmax_t size = file ? fs::file_size(*file, ec) : 0;
    return file && !ec && size >= kMinClientBytes;
  };
  for (const BuiltFile& f : builtFiles(manifest.NeoForge, manifest.Minecraft, neoFormVersion(*description)))
    if (!whole(f.rel)) return {false, "не собран клиент (" + f.name + ")"};
  // Antivirus programs take the loader's own jar away now and then; without
  // it the game ends before its window opens.
  if (!loaderJar.empty() && !whole(std::string(loaderJar)))
    return {false, "нет файла загрузчика (" + std::string(loaderJar.substr(loaderJar.find_last_of('/') + 1)) + ")"};
  return {true, ""};
}

std::string installProfileLoaderJar(const fs::path& installer, std::string_view version) {
  auto zip = pack::ZipReader::open(installer);
  if (!zip) return {};
  for (const pack::ZipEntry& entry : zip->entries()) {
    if (entry.name != "install_profile.json") continue;
    auto text = readEntry(*zip, entry);
    if (!text) return {};
    auto doc = parseBounded(*text, kMaxDepth);
    if (!doc || !doc->is_object()) return {};
    std::vector<Library> libs;
    json::Reader ignored;
    decodeLibraries(*doc, libs, ignored);
    return loaderJarIn(libs, version);
  }
  return {};
}

Result<void> prefetchInstallerLibs(const NeoForgeEnv& env, const fs::path& installer, Status& status) {
  auto zip = pack::ZipReader::open(installer);
  if (!zip) return makeError("установщик NeoForge повреждён: " + zip.error().message);

  const fs::path libraries = env.gameDir / "libraries";
  std::unordered_set<std::string> taken;
  std::vector<pack::dlJob> jobs;
  for (const pack::ZipEntry& entry : zip->entries()) {
    if (entry.name != "install_profile.json" && entry.name != "version.json") continue;
    auto text = readEntry(*zip, entry);
    if (!text) continue;
    auto doc = parseBounded(*text, kMaxDepth);
    if (!doc || !doc->is_object()) continue;
    // The installer reads these documents itself; the launcher only fetches
    // ahead what fits, and leaves the rest to it.
    std::vector<Library> libs;
    json::Reader ignored;
    decodeLibraries(*doc, libs, ignored);
    for (const Library& lib : libs) {
      if (!lib.Downloads.Artifact) continue;
      const Artifact& a = *lib.Downloads.Artifact;
      if (a.URL.empty() || a.Path.empty() || !taken.insert(a.Path).second) continue;
      auto dst = placeInside(libraries, a.Path);
      if (!dst) return makeError(fmt::format("установщик NeoForge: недопустимый путь библиотеки \"{}\"", a.Path));
      jobs.push_back(mirrorJob(env.mirror, a.URL, a.Path, *dst, a.SHA1, a.Size));
    }
  }
  return env.downloader.downloadAll(jobs, 6, status, "Скачиваю файлы NeoForge");
}

Error friendlyNetErr(const Error& error) {
  return net::adviseOnConnectionTrouble(error, "Нет связи с сервером загрузки игры. " + std::string(kVPNAdvice));
}

Error installerError(std::string_view output, const Error& processError) {
  std::string host = "серверам Mojang/NeoForge";
  constexpr std::string_view kFrom = "Downloading library from ";
  if (size_t at = output.rfind(kFrom); at != std::string_view::npos) {
    std::string_view rest = output.substr(at + kFrom.size());
    if (size_t slashes = rest.find("//"); slashes != std::string_view::npos) {
      std::string_view after = rest.substr(slashes + 2);
      size_t end = after.find_first_of("/\r\n");
      if (end != std::string_view::npos && end > 0) host = std::string(after.substr(0, end));
    }
  }

  const std::string text = lowerText(output);
  auto any = [&](std::initializer_list<std::string_view> signs) {
    for (std::string_view s : signs)
      if (text.find(s) != std::string::npos) return true;
    return false;
  };
  if (any({"timed out", "unknownhostexception", "connectexception", "failed to download", "sslhandshakeexception",
           "connection reset"}))
    return makeError(fmt::format("Установщик NeoForge не смог скачать файлы: нет доступа к {}. {}", host, kVPNAdvice));
  if (any({"accessdeniedexception", "access is denied", "отказано в доступе", "being used by another process"}))
    return makeError(
        "Установщику NeoForge не дали записать файлы — обычно это антивирус. Добавьте папку %APPDATA%\\.telvo в "
        "исключения антивируса (или выключите его на 5 минут) и нажмите «Играть» ещё раз");
  if (any({"no space left", "not enough space", "недостаточно места"}))
    return makeError(
        "На диске не хватает места для установки игры. Освободите хотя бы 3 ГБ на диске C и нажмите «Играть» ещё "
        "раз");
  if (any({"checksum"}) && any({"invalid"}))
    return makeError("Скачанные файлы NeoForge повреждены. Нажмите «Играть» ещё раз — лаунчер скачает их заново");
  return makeError(fmt::format(
      "Установщик NeoForge завершился с ошибкой ({}). Нажмите «Играть» ещё раз; если не поможет — пришлите файл "
      "neoforge-install.log (кнопка «Логи»)",
      processError.message));
}

Result<std::string> ensureNeoForge(const NeoForgeEnv& env, const pack::Manifest& manifest, const fs::path& java,
                                   Status& status) {
  const std::string& v = manifest.NeoForge;
  const std::string id = "neoforge-" + v;
  // The version names a folder and two files of ours; it is refused before
  // any of them is touched.
  auto refused = [&] { return makeError(fmt::format("недопустимая версия NeoForge в манифесте: \"{}\"", v)); };
  if (v.empty() || v.find_first_of("/\\") != std::string::npos) return refused();
  auto versionDir = versionFolder(env.gameDir, id);
  if (!versionDir) return refused();
  const fs::path cache = env.dataDir / "cache";
  auto installer = placeInside(cache, "neoforge-" + v + "-installer.jar");
  if (!installer) return refused();

  auto readiness = [&] {
    const std::optional<std::string> loaderJar = recordedLoaderJar(*versionDir, manifest);
    Readiness r = neoForgeReady(env.gameDir, manifest, id, loaderJar.value_or(""));
    if (r.ready && !loaderJar) r = {false, "установка не была завершена"};
    return r;
  };
  if (readiness().ready) return id;
  // Two launchers on one folder would run two installers over the same
  // files, and one's failure would remove what the other had just made:
  // they take turns, and the second finds the work done.
  std::error_code made;
  fs::create_directories(cache, made);
  auto turn = platform::FileLock::acquire(cache / "neoforge.lock", [&] {
    logf("NeoForge: жду, пока другой лаунчер закончит установку");
    status.set("Жду, пока другой запущенный лаунчер установит NeoForge", 0);
  });
  if (!turn) logf("NeoForge: {}", turn.error().message);  // installed as before, without turns
  Readiness ready = readiness();
  if (ready.ready) return id;
  logf("NeoForge нужно установить: {}", ready.reason);
  status.set("Устанавливаю NeoForge " + v, 0);

  if (telvo::exists(*installer) && !pack::ZipReader::open(*installer)) {
    std::error_code ec;
    fs::remove(*installer, ec);
  }
  const std::string maven = fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", v);
  const std::string official = withoutTrailingSlashes(env.endpoints.neoforgedMaven) + "/releases/" + maven;
  pack::dlJob job = mirrorJob(env.mirror, official, maven, *installer, "", 0);
  const std::string& pinned = manifest.NeoForgeInstallerSHA1;
  if (!pinned.empty() && !pack::isHexDigest(pinned, 40))
    return makeError("ошибка в манифесте: неверная контрольная сумма установщика NeoForge");
  if (!pinned.empty()) {
    // The manifest names the installer's digest; a cached copy is held to it
    // as well and fetched again when it differs.
    job.SHA = pinned;
  } else if (manifest.Signed) {
    // A signed pack runs nothing on the mirror's word alone: the digest comes
    // from the official repository, over a connection that proves its host.
    if (!official.starts_with("https://"))
      return makeError(
          "не удалось проверить установщик NeoForge: в подписанном списке обновлений нет его контрольной суммы, а "
          "официальный сервер доступен не по HTTPS");
    auto sha = installerDigest(env.downloader.client(), {official});
    if (!sha) return friendlyNetErr(sha.error());
    job.SHA = *sha;
  } else if (!telvo::exists(*installer)) {
    // An installer in the cache was checked when it was fetched and is used
    // as it is; only a missing one needs its digest, asked of the same
    // addresses in the same order as the archive itself.
    std::vector<std::string> addresses{job.URL};
    addresses.insert(addresses.end(), job.Alt.begin(), job.Alt.end());
    auto sha = installerDigest(env.downloader.client(), addresses);
    if (!sha) return friendlyNetErr(sha.error());
    job.SHA = *sha;
  }
  if (auto r = env.downloader.downloadAll({job}, 1, status, "Скачиваю NeoForge " + v); !r)
    return friendlyNetErr(r.error());
  if (auto r = prefetchInstallerLibs(env, *installer, status); !r) return friendlyNetErr(r.error());
  writeProfileStub(env.gameDir);

  status.set("Устанавливаю NeoForge (1–3 минуты)", 0.5);
  // The installer works in the cache folder, so every path it gets is whole.
  std::error_code ec;
  const fs::path installerAbs = fs::absolute(*installer, ec);
  const fs::path gameAbs = fs::absolute(env.gameDir, ec);
  // Made before Java is told it: a folder that does not exist yet has no
  // short name.
  fs::create_directories(gameAbs, ec);
  JavaStart start{java, {"-jar", pathString(installerAbs), "--install-client", pathString(gameAbs)}, {}};
  start.options.workingDir = cache;
  platform::hideWindow(start.options);
  if (env.whileInstalling) env.whileInstalling();
  OutputKeeper output;
  auto code = runJava(start, [&](std::string_view piece) { output.add(piece); });
  const std::string text = platform::programText(output.text());
  if (auto r = platform::replaceFile(env.dataDir / "neoforge-install.log", text, 0644); !r)
    logf("neoforge-install.log: {}", r.error().message);

  std::optional<Error> processError;
  if (!code)
    processError = code.error();
  else if (*code != 0)
    processError = makeError(fmt::format("exit status {}", *code));
  if (processError) {
    logf("установщик NeoForge: {}", processError->message);
    removeVersionFolder(*versionDir);
    return installerError(text, *processError);
  }

  const std::string loaderJar = installProfileLoaderJar(*installer, v);
  if (Readiness again = neoForgeReady(env.gameDir, manifest, id, loaderJar); !again.ready) {
    removeVersionFolder(*versionDir);
    return makeError(fmt::format(
        "NeoForge установился не полностью: {}. Нажмите «Играть» ещё раз; если не поможет — пришлите файл "
        "neoforge-install.log из папки логов",
        again.reason));
  }
  if (auto r = platform::replaceFile(*versionDir / u8path(kDoneRecord), doneRecord(manifest, loaderJar), 0644); !r)
    logf("NeoForge: {}", r.error().message);  // the next Play installs again
  return id;
}

}  // namespace telvo::install
