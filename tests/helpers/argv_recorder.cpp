// SPDX-License-Identifier: MIT
// A child for process tests: writes the arguments it received, one per line
// as JSON strings, to the file named by ARGV_RECORDER_OUT (or stdout).
// A first argument "--sleep-ms=N" keeps it alive that long before it ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iostream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  auto args = telvo::platform::commandLineArgs(argc, argv);
  telvo::json::Json list = telvo::json::Json::array();
  for (size_t i = 1; i < args.size(); ++i) list.push_back(args[i]);
  std::string text = list.dump() + "\n";
  auto out = telvo::platform::getEnv("ARGV_RECORDER_OUT");
  if (out && !out->empty()) {
    std::ofstream f(telvo::u8path(*out), std::ios::binary | std::ios::app);
    f << text;
  } else {
    std::cout << text;
  }
  if (args.size() > 1 && args[1].starts_with("--sleep-ms="))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[1].c_str() + 11)));
  return args.size() > 1 && args[1] == "--exit-3" ? 3 : 0;
}
