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
  size_t i = 0;
  const size_t n = line.size();
  // The program name: when it opens with a quote, everything up to the next
  // quote; otherwise up to the first blank. No escapes either way.
  {
    std::string prog;
    if (i < n && line[i] == '"') {
      for (++i; i < n && line[i] != '"'; ++i) prog.push_back(line[i]);
      if (i < n) ++i;
    } else {
      for (; i < n && line[i] != ' ' && line[i] != '\t'; ++i) prog.push_back(line[i]);
    }
    out.push_back(std::move(prog));
  }
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= n) return out;
  // The arguments. Backslashes are literal unless they precede a quote: then
  // each pair gives one backslash and an odd one escapes the quote. Unescaped
  // quotes are counted in runs: the count says whether the text is inside
  // quotes, and every third quote of a run is a literal one (so "" inside
  // quotes gives a quote and leaves the quoted part).
  std::string arg;
  int quotes = 0;  // 1: inside quotes
  while (i < n) {
    char c = line[i];
    if ((c == ' ' || c == '\t') && quotes == 0) {
      out.push_back(std::move(arg));
      arg.clear();
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= n) return out;
      continue;
    }
    if (c == '\\') {
      size_t k = i;
      while (k < n && line[k] == '\\') ++k;
      size_t count = k - i;
      if (k < n && line[k] == '"') {
        arg.append(count / 2, '\\');
        if (count % 2) {
          arg.push_back('"');
          i = k + 1;
          continue;
        }
        i = k;  // the quote is handled below as an unescaped one
      } else {
        arg.append(count, '\\');
        i = k;
      }
      continue;
    }
    if (c == '"') {
      ++quotes;
      ++i;
      while (i < n && line[i] == '"') {
        if (++quotes == 3) {
          arg.push_back('"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    arg.push_back(c);
    ++i;
  }
  out.push_back(std::move(arg));
  return out;
}

}  // namespace telvo::platform
