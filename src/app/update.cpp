// SPDX-License-Identifier: MIT
#include "app/update.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <limits>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/task.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"

namespace telvo::app {

namespace fs = std::filesystem;

namespace {

// The decimal number a part starts with (blanks and one sign allowed before
// it); 0 when there is none. Saturates instead of overflowing.
long long leadingNumber(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long n = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    if (n > (std::numeric_limits<long long>::max() - 9) / 10) continue;
    n = n * 10 + (part[i] - '0');
  }
  return negative ? -n : n;
}

}  // namespace

bool newerVer(std::string_view a, std::string_view b) {
  const auto pa = splitOn(a, '.'), pb = splitOn(b, '.');
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const long long x = i < pa.size() ? leadingNumber(pa[i]) : 0;
    const long long y = i < pb.size() ? leadingNumber(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<void> moveFile(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::rename(source, destination, ec);
  if (!ec) return {};
  // Another volume: the bytes are copied beside the destination, flushed and
  // renamed in, so an interruption never leaves a truncated destination.
  if (auto r = platform::copyReplacing(source, destination, 0666); !r) return r;
  (void)platform::removeFile(source);
  return {};
}

void carryPermissions(const fs::path& from, const fs::path& to) {
  // A download is written as plain data; the build it replaces says how the
  // program file may be used (on POSIX: that it may be run). When that
  // cannot be read, the status holds "unknown", all bits set: applied, it
  // would make the file set-uid and writable by all, so the file keeps what
  // it was written with.
  std::error_code ec;
  const fs::file_status st = fs::status(from, ec);
  if (ec || st.permissions() == fs::perms::unknown) {
    logf("update: the permissions of {} cannot be read ({}); {} keeps its own", pathString(from),
         ec ? ec.message() : "unknown", pathString(to));
    return;
  }
  fs::permissions(to, st.permissions() & fs::perms::mask, ec);
  if (ec) logf("update: cannot set the permissions of {}: {}", pathString(to), ec.message());
}

namespace {

fs::path pendingStartOf(const fs::path& exe) {
  fs::path p = exe;
  p += ".update-pending";
  return p;
}

// Builds that confirm their start carry this mark; a build without it (one
// made before) is only watched for ending at once, so that going back to it
// stays possible.
extern const char kConfirmsStartMark[];
[[gnu::used]] const char kConfirmsStartMark[] = "@@TELVO_CONFIRMS_ITS_START@@";

bool confirmsItsStart(const fs::path& exe) {
  auto image = platform::readWholeFile(exe, std::uint64_t{1} << 30);
  return image && image->find(kConfirmsStartMark) != std::string::npos;
}

// The new build did not come up: it goes, the previous build takes its name
// again, and this process (the previous build) carries on. Whatever stands
// in the way is reported; the previous build is never deleted.
Error rollBack(const fs::path& exe, const fs::path& old, const std::string& why) {
  logf("update: the new build did not come up ({}); putting the previous one back", why);
  const fs::path failed = platform::tempNameBeside(exe, ".part");
  const bool aside = platform::renameReplacing(exe, failed).ok();
  if (auto r = platform::renameReplacing(old, exe); !r) {
    logf("update: cannot put {} back: {}", pathString(old), r.error().message);
    if (aside) (void)platform::renameReplacing(failed, exe);
    return makeError(fmt::format("{} ({}), и вернуть прежнюю версию на место не удалось: {}. Прежняя версия "
                                 "сохранена как {} — переименуйте её в {}.",
                                 kNewBuildFailed, why, r.error().message, pathString(old),
                                 pathString(exe.filename())));
  }
  if (aside) (void)platform::removeFile(failed);
  return makeError(fmt::format("{} ({}), поэтому лаунчер вернул прежнюю версию и продолжает работать на ней. "
                               "Возможно, новый файл заблокировал антивирус; если это повторяется — сообщите "
                               "администраторам сервера.",
                               kNewBuildFailed, why));
}

}  // namespace

Result<void> startNewBuild(const fs::path& exe, const fs::path& old, const std::vector<std::string>& args,
                           const StartWait& wait) {
  // The new build says it came up by removing this file; until then this
  // process keeps running and can put the previous build back.
  const fs::path pending = pendingStartOf(exe);
  const bool confirms = confirmsItsStart(exe);
  if (confirms) {
    if (auto w = platform::replaceFile(pending, std::to_string(platform::processId()) + "\n", 0644); !w)
      return rollBack(exe, old, "не удалось подготовить запуск: " + w.error().message);
  }
  auto child = platform::spawn(pathString(exe), args);
  if (!child) {
    std::error_code ec;
    fs::remove(pending, ec);
    return rollBack(exe, old, "не удалось запустить: " + child.error().message);
  }
  const auto limit = confirms ? wait.answer : wait.early;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    if (confirms && !fs::exists(pending, ec) && !ec) {
      logLine("update: the new build came up");
      return {};
    }
    auto ended = child->waitFor(std::chrono::milliseconds(100));
    if (ended && *ended) {
      fs::remove(pending, ec);
      return rollBack(exe, old, fmt::format("завершилась сразу, код {}", **ended));
    }
    if (std::chrono::steady_clock::now() < deadline) continue;
    if (!confirms) {
      logLine("update: the new build runs (a build that does not confirm its start)");
      return {};
    }
    // Whoever removes the file first decides: the new build that it came up,
    // or this process that it waited long enough.
    if (!fs::remove(pending, ec)) {
      logLine("update: the new build came up");
      return {};
    }
    child->terminate();
    (void)child->waitFor(std::chrono::seconds(10));
    return rollBack(exe, old,
                    fmt::format("не ответила за {} с", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
}

Result<void> selfReplaceAt(const fs::path& exe, const fs::path& newFile, const std::vector<std::string>& args,
                           const StartWait& wait) {
  // The new build is staged beside the executable first (a copy when the
  // data folder is on another volume) and checked there; only then is the
  // executable touched, by renames alone.
  fs::path old = exe;
  old += ".old";
  std::error_code ec;
  (void)platform::removeFile(old);
  const std::string want = pack::fileSHA1(newFile);
  if (want.empty()) return makeError("open " + pathString(newFile) + ": не удалось прочитать");
  const fs::path staged = platform::tempNameBeside(exe, ".part");
  if (auto r = moveFile(newFile, staged); !r) return r;
  if (pack::fileSHA1(staged) != want) {
    (void)platform::removeFile(staged);
    return makeError("обновление повреждено при копировании в " + pathString(exe.parent_path()));
  }
  if (auto r = platform::renameReplacing(exe, old); !r) {
    (void)platform::renameReplacing(staged, newFile);  // kept for the next try
    return r;
  }
  if (auto r = platform::renameReplacing(staged, exe); !r) {
    (void)platform::renameReplacing(old, exe);
    (void)platform::renameReplacing(staged, newFile);
    return r;
  }
  carryPermissions(old, exe);
  logf("update: {} is in place, starting it", pathString(exe));
  return startNewBuild(exe, old, args, wait);
}

Result<void> selfReplace(const fs::path& newFile, const std::vector<std::string>& args) {
  const fs::path exe = platform::ownExecutable();
  if (exe.empty()) return makeError("путь к файлу лаунчера неизвестен");
  return selfReplaceAt(exe, newFile, args);
}

void confirmStart() {
  const fs::path exe = platform::ownExecutable();
  if (exe.empty()) return;
  std::error_code ec;
  if (fs::remove(pendingStartOf(exe), ec)) logLine("update: this build came up; the previous one may end");
}

void cleanupOld() {
  const fs::path exe = platform::ownExecutable();
  if (exe.empty()) return;
  fs::path old = exe;
  old += ".old";
  std::error_code ec;
  fs::remove(old, ec);
  // An update killed while it copied the new build beside the executable
  // leaves its staged part there.
  pack::removeStalePartsOf(exe.parent_path(), {pathString(exe.filename())});
}

std::string updateRefusal(const pack::LauncherBuild& build) {
  if (build.URL.empty()) return std::string(kNoUpdate);
  if (!pack::isHexDigest(build.SHA1, 40)) return std::string(kUncheckedUpdate);
  return {};
}

Result<void> installUpdate(const Context& ctx, const pack::LauncherBuild& build, const std::string& stage,
                           const std::vector<std::string>& args) {
  if (auto why = updateRefusal(build); !why.empty()) return makeError(why);
  logf("update: fetching launcher {} from {}", build.Version, build.URL);
  pack::Downloader downloader(ctx.http, ctx.retryPause);
  const fs::path file = ctx.paths.data / u8path(kNewExeName);
  pack::dlJob job{build.URL, file, build.SHA1, 0, {}};
  if (auto r = downloader.downloadAll({job}, 1, ctx.shared.status, stage); !r) return r;
  return ctx.desktop.replaceSelf ? ctx.desktop.replaceSelf(file, args) : selfReplace(file, args);
}

void addUpdateRoute(Router& router, const Context& ctx) {
  router.add("/api/update", [&ctx](const net::ServerRequest&) {
    auto current = ctx.shared.manifest().manifest;
    if (!current || current->Launcher.URL.empty() || !ctx.shared.status.tryBegin())
      return net::ServerResponse::text(400, std::string(kNoUpdate));
    const pack::LauncherBuild build = current->Launcher;
    // A build without a digest would be code run unchecked. The page ignores
    // this reply, so the reason also goes where it looks: the status error.
    if (auto why = updateRefusal(build); !why.empty()) {
      logf("update: {}", why);
      ctx.shared.status.update([&](StatusFields& f) {
        f.busy = false;
        f.error = why;
      });
      return net::ServerResponse::text(400, why);
    }
    auto fail = [&ctx](const std::string& why) {
      logf("update failed: {}", why);
      ctx.shared.status.update([&](StatusFields& f) {
        f.busy = false;
        f.error = why;
      });
    };
    if (!startTask("update", [&ctx, build, fail] {
          if (auto r = installUpdate(ctx, build, "Обновляю лаунчер", {}); !r)
            return fail(pack::packServerNetErr(r.error()).message);
          ctx.shared.status.set("Перезапуск лаунчера…", 1);
          ctx.time.sleep(std::chrono::milliseconds(1500));
          ctx.desktop.exit(0);
        })) {
      fail("не удалось начать обновление");
      return net::ServerResponse::text(400, "не удалось начать обновление");
    }
    return net::ServerResponse::empty();
  });
}

}  // namespace telvo::app
