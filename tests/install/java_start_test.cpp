// SPDX-License-Identifier: MIT
// What Java is told: every path in its command in a form its code page
// holds, here against a reader of code page 1252 whose volume has short
// names for the account's folder (or none at all).
#include "install/java_start.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "support/log_capture.hpp"

namespace telvo::install {
namespace {

bool asciiOnly(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// C:\Users\Пётр has the short name PETR~1, and whatever lies below it keeps
// the long name it has; nothing else has a short one. Asked only what it
// must be: the folder up to the last name the code page lacks.
JavaReader reader1252(bool shortNames = true, std::vector<std::string>* asked = nullptr) {
  return {asciiOnly, [shortNames, asked](std::string_view path) -> std::optional<std::string> {
            if (asked) asked->emplace_back(path);
            constexpr std::string_view kLong = "C:\\Users\\Пётр";
            if (!shortNames || !path.starts_with(kLong)) return std::nullopt;
            return "C:\\Users\\PETR~1" + std::string(path.substr(kLong.size()));
          }};
}

const std::string kData = "C:\\Users\\Пётр\\AppData\\Roaming\\.telvo";
const std::string kShortData = "C:\\Users\\PETR~1\\AppData\\Roaming\\.telvo";

TEST(ReadableByJava, EveryPathInTheCommandInItsShortFormTheRestAsItIs) {
  JavaStart start;
  start.program = u8path(kData + "\\runtime\\java-21\\jdk\\bin\\javaw.exe");
  start.options.workingDir = u8path(kData + "\\game");
  start.options.outputFile = u8path(kData + "\\game-output.log");  // the launcher's, not Java's
  struct Case {
    std::string arg, want;
  };
  const std::vector<Case> cases = {
      {"-Xmx4096M", "-Xmx4096M"},
      {"-Djava.library.path=" + kData + "\\game\\versions\\v\\natives",
       "-Djava.library.path=" + kShortData + "\\game\\versions\\v\\natives"},
      {"-DlibraryDirectory=" + kData + "\\game\\libraries", "-DlibraryDirectory=" + kShortData + "\\game\\libraries"},
      {kData + "\\game\\libraries/net/a.jar;" + kData + "\\game\\libraries/net/b.jar",
       kShortData + "\\game\\libraries/net/a.jar;" + kShortData + "\\game\\libraries/net/b.jar"},
      {"C:\\Games\\x.jar;" + kData + "\\y.jar", "C:\\Games\\x.jar;" + kShortData + "\\y.jar"},
      {"-DignoreList=client-extra,neoforge-21.1.77.jar", "-DignoreList=client-extra,neoforge-21.1.77.jar"},
      {"--add-opens=java.base/java.util.jar=cpw.mods.securejarhandler",
       "--add-opens=java.base/java.util.jar=cpw.mods.securejarhandler"},
      {kData + "\\game", kShortData + "\\game"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      // Not a path: Java shows question marks there, and no file is missed.
      {"Сервер ТЕЛВО", "Сервер ТЕЛВО"},
      {"", ""},
  };
  for (const Case& c : cases) start.args.push_back(c.arg);

  support::LogCapture log;
  std::vector<std::string> asked;
  auto got = readableByJava(start, reader1252(true, &asked));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(pathString(got->program), kShortData + "\\runtime\\java-21\\jdk\\bin\\javaw.exe");
  EXPECT_EQ(pathString(got->options.workingDir), kShortData + "\\game");
  EXPECT_EQ(got->options.outputFile, start.options.outputFile);
  ASSERT_EQ(got->args.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].arg);
    EXPECT_EQ(got->args[i], cases[i].want);
  }
  EXPECT_NE(log.text().find("java: paths that the system's code page cannot hold are given in their short form"),
            std::string::npos);
  // File names stay as they are: only the account's folder was shortened.
  for (const std::string& path : asked) EXPECT_EQ(path, "C:\\Users\\Пётр");

  // What is already readable stays byte for byte, and says nothing.
  support::LogCapture quiet;
  auto again = readableByJava(*got, reader1252());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->args, got->args);
  EXPECT_EQ(quiet.text(), "");
}

TEST(ReadableByJava, NoShortNameMeansNoJavaAndTheReasonForThePlayer) {
  const std::string message =
      "Java не сможет открыть «" + kData +
      "»: в этом пути есть буквы, которых нет в кодировке Windows для программ без Юникода, а короткие имена "
      "файлов на этом диске выключены. Откройте «Панель управления → Региональные стандарты → Дополнительно → "
      "Изменить язык системы», выберите язык этих букв (для кириллицы — «Русский»), перезагрузите компьютер и "
      "нажмите «Играть» ещё раз";
  EXPECT_EQ(javaPath(kData, reader1252(false)).error().message, message);

  struct Case {
    std::string name;
    JavaStart start;
  };
  JavaStart program{u8path(kData + "\\bin\\java.exe"), {"-version"}, {}};
  JavaStart folder{u8path("C:\\java\\bin\\java.exe"), {}, {}};
  folder.options.workingDir = u8path(kData + "\\cache");
  JavaStart listed{u8path("C:\\java\\bin\\java.exe"), {"-cp", "C:\\a.jar;" + kData + "\\b.jar"}, {}};
  JavaStart option{u8path("C:\\java\\bin\\java.exe"), {"-Djava.library.path=" + kData + "\\natives"}, {}};
  for (const Case& c : std::vector<Case>{{"program", program}, {"working folder", folder}, {"class path", listed},
                                         {"option", option}}) {
    SCOPED_TRACE(c.name);
    auto got = readableByJava(c.start, reader1252(false));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("Java не сможет открыть «" + kData)) << got.error().message;
  }

  // A short form that the code page still cannot hold is no way out either:
  // a folder below the account's that does not exist yet keeps its name.
  auto deeper = javaPath(kData + "\\Мир", reader1252());
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().message.find("«" + kData + "\\Мир»"), std::string::npos);
}

}  // namespace
}  // namespace telvo::install
