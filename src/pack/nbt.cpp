// SPDX-License-Identifier: MIT
#include "pack/nbt.hpp"


namespace telvo::pack {

namespace {
// Builds servers.dat byte by byte: serversDat appends tags and payloads in file order, and nbtStr
// writes each name or text behind its length, so "servers" starts with 00 07.
constexpr char kEnd = 0x00, kByte = 0x01, kString = 0x08, kList = 0x09, kCompound = 0x0A;
}  // namespace

bool nbtStr(std::string& buf, std::string_view text) {
  if (text.size() > 0xFFFF) return false;
  buf.push_back(static_cast<char>((text.size() >> 8) & 0xFF));
  buf.push_back(static_cast<char>(text.size() & 0xFF));
  buf.append(text);
  return true;
}

std::optional<std::string> serversDat(std::string_view name, std::string_view address) {
  std::string b;
  b.push_back(kCompound);
  nbtStr(b, "");
  b.push_back(kList);
  nbtStr(b, "servers");
  // This is the list's element type; the entry itself follows the count with no tag or name of its
  // own.
  b.push_back(kCompound);
  b.append({0, 0, 0, 1});  // one element, signed 32-bit
  b.push_back(kString);
  nbtStr(b, "name");
  if (!nbtStr(b, name)) return std::nullopt;
  b.push_back(kString);
  nbtStr(b, "ip");
  if (!nbtStr(b, address)) return std::nullopt;
  b.push_back(kByte);
  nbtStr(b, "acceptTextures");
  b.push_back(1);
  b.push_back(kEnd);  // the server entry
  b.push_back(kEnd);  // the root
  return b;
}

}  // namespace telvo::pack
