// SPDX-License-Identifier: MIT
#include "install/java_start.hpp"

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/code_page.hpp"

namespace telvo::install {

namespace fs = std::filesystem;

namespace {

bool absoluteWindowsPath(std::string_view s) {
  const bool drive = s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
                     s[1] == ':' && (s[2] == '\\' || s[2] == '/');
  return drive || s.starts_with("\\\\");
}

// Where the path in one ';'-separated piece of an argument begins: at its
// start or right after its first '='.
size_t pathBegins(std::string_view piece) {
  if (absoluteWindowsPath(piece)) return 0;
  const size_t eq = piece.find('=');
  if (eq != std::string_view::npos && absoluteWindowsPath(piece.substr(eq + 1))) return eq + 1;
  return std::string_view::npos;
}

Result<std::string> readableArgument(std::string_view arg, const JavaReader& reader) {
  if (reader.holds(arg)) return std::string(arg);
  std::string out;
  bool first = true;
  for (std::string_view piece : splitOn(arg, ';')) {
    if (!first) out += ';';
    first = false;
    const size_t at = pathBegins(piece);
    if (at == std::string_view::npos) {
      // Not a path: Java sees question marks there, which it only shows.
      out += piece;
      continue;
    }
    auto path = javaPath(piece.substr(at), reader);
    if (!path) return path.error();
    out += piece.substr(0, at);
    out += *path;
  }
  return out;
}

}  // namespace

JavaReader systemJavaReader() {
  const unsigned cp = platform::javaCodePage();
  return {[cp](std::string_view text) { return platform::codePageHolds(text, cp); },
          [](std::string_view path) { return platform::shortPathName(path); }};
}

Result<std::string> javaPath(std::string_view path, const JavaReader& reader) {
  if (reader.holds(path)) return std::string(path);
  // Only the path up to the last folder or file name that the code page
  // cannot hold is shortened: what follows keeps its names, by which
  // NeoForge tells its jars apart (its ignore list, its modules' names).
  size_t cut = 0;
  for (size_t begin = 0; begin < path.size();) {
    size_t end = path.find_first_of("\\/", begin);
    if (end == std::string_view::npos) end = path.size();
    if (!reader.holds(path.substr(begin, end - begin))) cut = end;
    begin = end + 1;
  }
  if (auto shortened = reader.shorten(path.substr(0, cut))) {
    std::string readable = *shortened + std::string(path.substr(cut));
    if (reader.holds(readable)) return readable;
  }
  return makeError(fmt::format(
      "Java не сможет открыть «{}»: в этом пути есть буквы, которых нет в кодировке Windows для программ без "
      "Юникода, а короткие имена файлов на этом диске выключены. Откройте «Панель управления → Региональные "
      "стандарты → Дополнительно → Изменить язык системы», выберите язык этих букв (для кириллицы — «Русский»), "
      "перезагрузите компьютер и нажмите «Играть» ещё раз",
      path));
}

Result<JavaStart> readableByJava(JavaStart start, const JavaReader& reader) {
  bool changed = false;
  auto readablePath = [&](fs::path& p) -> Result<void> {
    const std::string text = pathString(p);
    auto readable = javaPath(text, reader);
    if (!readable) return readable.error();
    changed = changed || *readable != text;
    p = u8path(*readable);
    return {};
  };
  if (auto r = readablePath(start.program); !r) return r.error();
  if (!start.options.workingDir.empty())
    if (auto r = readablePath(start.options.workingDir); !r) return r.error();
  for (std::string& arg : start.args) {
    auto a = readableArgument(arg, reader);
    if (!a) return a.error();
    changed = changed || *a != arg;
    arg = std::move(*a);
  }
  if (changed) logLine("java: paths that the system's code page cannot hold are given in their short form");
  return start;
}

Result<platform::Child> startJava(const JavaStart& start, const std::function<void(const JavaStart&)>& starting) {
  auto readable = readableByJava(start);
  if (!readable) return readable.error();
  if (starting) starting(*readable);
  return platform::spawn(pathString(readable->program), readable->args, readable->options);
}

Result<platform::ExitCode> runJava(const JavaStart& start, const platform::OutputSink& sink) {
  auto readable = readableByJava(start);
  if (!readable) return readable.error();
  return platform::runCollecting(pathString(readable->program), readable->args, readable->options, sink);
}

}  // namespace telvo::install
