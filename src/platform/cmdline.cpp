// SPDX-License-Identifier: MIT
#include "platform/cmdline.hpp"

namespace telvo::platform {

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes: double them, then escape the quote.
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  // Trailing backslashes would escape our closing quote; double them.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program name is parsed by simpler rules: no escapes, quotes only group.
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos || program.empty())
    line = "\"" + std::string(program) + "\"";
  else
    line = std::string(program);
  for (const auto& a : args) {
    line.push_back(' ');
    line += quoteWindowsArg(a);
  }
  return line;
}

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  // Program name: up to the first blank outside quotes, quotes removed.
  {
    std::string prog;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      prog.push_back(c);
    }
    out.push_back(prog);
  }
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t k = i;
        while (k < n && line[k] == '\\') ++k;
        size_t count = k - i;
        if (k < n && line[k] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg.push_back('"');
            i = k + 1;
          } else {
            i = k;
          }
        } else {
          arg.append(count, '\\');
          i = k;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          // "" inside quotes is a literal quote (the post-2008 runtime rule).
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace telvo::platform
