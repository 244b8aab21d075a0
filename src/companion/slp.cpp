// SPDX-License-Identifier: MIT
#include "companion/slp.hpp"

#include <algorithm>
#include <array>

namespace telvo::companion {

json::OrderedJson serverInfoJson(const ServerInfo& info) {
  json::OrderedJson o = json::OrderedJson::object();
  o["online"] = info.Online;
  o["players"] = info.Players;
  o["max"] = info.Max;
  o["ping"] = info.Ping;
  o["motd"] = info.MOTD;
  o["names"] = info.Names.empty() ? json::OrderedJson(nullptr) : json::OrderedJson(info.Names);
  o["version"] = info.Version;
  return o;
}

Result<std::uint8_t> MemorySource::readByte() {
  if (rest_.empty()) return makeError("unexpected end of reply");
  auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

Result<void> MemorySource::readExact(char* out, size_t n) {
  if (rest_.size() < n) return makeError("unexpected end of reply");
  rest_.copy(out, n);
  rest_.remove_prefix(n);
  return {};
}

void writeVarInt(std::string& out, std::uint32_t value) {
  do {
    auto b = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (value);
}

Result<std::int32_t> readVarInt(ByteSource& in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    auto b = in.readByte();
    if (!b) return b.error();
    value |= static_cast<std::uint32_t>(*b & 0x7F) << (7 * i);
    if (!(*b & 0x80)) return static_cast<std::int32_t>(value);
  }
  return makeError("varint too long");
}

namespace {
void writeString(std::string& out, std::string_view s) {
  writeVarInt(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}
}  // namespace

std::string statusRequest(std::string_view host, std::uint16_t port) {
  std::string body;
  writeVarInt(body, 0x00);
  writeVarInt(body, kProtocolVersion);
  writeString(body, host);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  writeVarInt(body, 1);
  std::string out;
  writeVarInt(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  out += std::string_view("\x01\x00", 2);
  return out;
}

Result<std::string> readStatusJSON(ByteSource& in, const std::function<void()>& afterLength) {
  auto length = readVarInt(in);
  if (!length) return length.error();
  if (afterLength) afterLength();
  auto id = readVarInt(in);
  if (!id) return id.error();
  if (*id != 0) return makeError("unexpected packet id " + std::to_string(*id));
  auto size = readVarInt(in);
  if (!size) return size.error();
  // The length comes from the peer: a hostile one must not make us reserve
  // memory it never sends.
  if (*size < 1 || *size > kMaxStatusJSON) return makeError("status JSON length out of range: " + std::to_string(*size));
  std::string text(static_cast<size_t>(*size), '\0');
  if (auto r = in.readExact(text.data(), text.size()); !r) return r.error();
  return text;
}

Result<ServerInfo> decodeStatus(std::string_view jsonText) {
  auto doc = json::parse(jsonText);
  if (!doc) return doc.error();
  json::Reader rd;
  ServerInfo info;
  if (!rd.root(*doc)) return *rd.error();
  if (const auto* version = rd.object(*doc, "version")) {
    json::Reader::Scope s(rd, "version");
    rd.str(*version, "name", info.Version);
  }
  if (const auto* players = rd.object(*doc, "players")) {
    json::Reader::Scope s(rd, "players");
    rd.i64(*players, "max", info.Max);
    rd.i64(*players, "online", info.Players);
    if (const auto* sample = rd.array(*players, "sample")) {
      json::Reader::Scope s2(rd, "sample");
      for (const auto& e : *sample) {
        std::string name;
        if (!e.is_null() && !e.is_object()) rd.fail(rd.path("name"), "object", e);
        rd.str(e, "name", name);
        info.Names.push_back(std::move(name));
      }
    }
  }
  if (rd.error()) return *rd.error();
  static const json::Json kNull;
  const json::Json* description = doc->is_object() && doc->contains("description") ? &(*doc)["description"] : &kNull;
  info.MOTD = motdText(*description);
  info.Online = true;
  return info;
}

std::string plainText(std::string_view raw) {
  auto v = json::parse(raw);
  return v ? componentText(*v) : std::string();
}

std::string componentText(const json::Json& component) {
  // Iterative: a reply may nest extra lists as deep as its 2 MiB allow, far
  // deeper than the stack would carry by recursion.
  std::string out;
  std::vector<const json::Json*> todo{&component};
  while (!todo.empty()) {
    const json::Json* c = todo.back();
    todo.pop_back();
    if (c->is_string()) {
      out += c->get_ref<const std::string&>();
      continue;
    }
    if (!c->is_object()) continue;
    auto text = c->find("text");
    auto extra = c->find("extra");
    bool textOK = text == c->end() || text->is_null() || text->is_string();
    bool extraOK = extra == c->end() || extra->is_null() || extra->is_array();
    if (!textOK || !extraOK) continue;
    if (text != c->end() && text->is_string()) out += text->get_ref<const std::string&>();
    if (extra != c->end() && extra->is_array())
      for (auto it = extra->rbegin(); it != extra->rend(); ++it) todo.push_back(&*it);
  }
  return out;
}

namespace {

// Every occurrence, left to right, in one pass: the kept bytes move down
// as they are read. An occurrence that only appears where a removal joins
// two halves is kept, as the search goes on after the joint.
void removeAll(std::string& s, std::string_view what) {
  size_t kept = 0, read = 0;
  size_t at = s.find(what);
  if (at == std::string::npos) return;
  for (; at != std::string::npos; at = s.find(what, read)) {
    std::copy(s.begin() + read, s.begin() + at, s.begin() + kept);
    kept += at - read;
    read = at + what.size();
  }
  std::copy(s.begin() + read, s.end(), s.begin() + kept);
  s.resize(kept + (s.size() - read));
}

// The length of a white-space character (Unicode's White_Space) at the
// front of s, or 0.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                // U+1680
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                // U+3000
  }
  return 0;
}

size_t spaceBefore(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string motdText(const json::Json& description) {
  std::string s = componentText(description);
  // One code after the other, in this order: removing one can join the
  // halves around it into the next code, which is then removed too, but not
  // into an earlier one.
  static const std::array<std::string_view, 22> kCodes = {
      "§0", "§1", "§2", "§3", "§4", "§5", "§6", "§7", "§8", "§9", "§a",
      "§b", "§c", "§d", "§e", "§f", "§l", "§m", "§n", "§o", "§r", "§k"};
  for (auto code : kCodes) removeAll(s, code);
  std::string_view v = s;
  while (size_t n = spaceAt(v)) v.remove_prefix(n);
  while (size_t n = spaceBefore(v)) v.remove_suffix(n);
  return std::string(v);
}

}  // namespace telvo::companion
