// SPDX-License-Identifier: MIT
// libFuzzer target for outside JSON: the one reader every document goes
// through (with its nesting limit), the version-file decoder with the merge
// and argument expansion that follow it, and the flattening of a server
// description. Any input ends in a value or an error, never a crash or a
// recursion the stack cannot carry.
#include <cstdint>
#include <string>

#include "companion/slp.hpp"
#include "core/json.hpp"
#include "install/expand.hpp"
#include "install/merge.hpp"
#include "install/version.hpp"
#include "invariant.hpp"

using namespace telvo;
using fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = json::parse(text);
  auto ordered = json::parseOrdered(text);
  if (static_cast<bool>(doc) != static_cast<bool>(ordered)) fail("the two readers disagree");
  if (doc) {
    if (json::nestingDepth(text) > json::kMaxDepth) fail("a document past the nesting limit was read");
    const std::string page = json::writeForPage(*doc);
    if (page.find_first_of("<>&") != std::string::npos) fail("unescaped < > & in page JSON");
    // What a hub reply or ping reply turns into on its way to the page.
    const std::string motd = companion::motdText(*doc);
    if (motd.size() > size) fail("description longer than its document");
  }

  auto version = install::parseVersion(text);
  if (version) {
    const install::VersionJSON merged = install::mergeVersions(*version, *version);
    install::Features features;
    install::Placeholders table{{"auth_player_name", "Steve"}, {"version_name", merged.ID}};
    (void)install::expandArgs(merged.Arguments.Game, features, table, "windows");
    (void)install::expandArgs(merged.Arguments.JVM, features, table, "linux");
  }
  return 0;
}
