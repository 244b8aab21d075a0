// SPDX-License-Identifier: MIT
#pragma once
// Every start of the Java runtime goes through here: the NeoForge installer
// and the game. Java reads its command line through the system's ANSI code
// page, so a path with a letter that code page lacks (C:\Users\Пётр on an
// English-language Windows) would reach it as "C:\Users\????" and the game
// would fail with "Could not find or load main class". Such a path is given
// in its short (8.3) form instead, which is ASCII; where the volume has no
// short names, Java is not started at all and the player is told why.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/process.hpp"

namespace telvo::install {

// What the runtime can read. The system's by default; tests bring their own
// (a code page, a volume without short names).
struct JavaReader {
  // Whether text reaches Java as itself.
  std::function<bool(std::string_view)> holds;
  // The short form of an absolute path, or nothing.
  std::function<std::optional<std::string>(std::string_view)> shorten;
};
JavaReader systemJavaReader();

struct JavaStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  platform::SpawnOptions options;  // its working folder is handed to Java too
};

// The form of an absolute path that Java reads back as the same file: the
// path itself when it can, else its short form. The error tells the player
// the cause and the remedy.
Result<std::string> javaPath(std::string_view path, const JavaReader& reader = systemJavaReader());

// The same start with every absolute path in it in that form: the program,
// the working folder, and each path in the arguments, whole ("C:\…"), after
// the first '=' ("-Dx=C:\…") or in a ';'-separated list (class path, module
// path). Other text is left as it is.
Result<JavaStart> readableByJava(JavaStart start, const JavaReader& reader = systemJavaReader());

// Starts Java (readableByJava first) and returns at once; starting, when
// given, sees the command as Java gets it, just before.
Result<platform::Child> startJava(const JavaStart& start,
                                  const std::function<void(const JavaStart&)>& starting = {});
// Runs Java (readableByJava first) to its end, its output going to sink.
Result<platform::ExitCode> runJava(const JavaStart& start, const platform::OutputSink& sink);

}  // namespace telvo::install
