// SPDX-License-Identifier: MIT
// The server-list ping's wire format: VarInts, the request bytes, the reply
// framing with its bounds, the status JSON and the description's plain text.
#include "companion/slp.hpp"

#include <gtest/gtest.h>

namespace telvo::companion {
namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string varint(std::uint32_t v) {
  std::string s;
  writeVarInt(s, v);
  return s;
}

TEST(VarInt, WritesAndReadsBack) {
  struct Case {
    std::uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {767, "FF 05"},
      {25565, "DD C7 01"},
      {2097151, "FF FF 7F"},
      {2147483647, "FF FF FF FF 07"},
      {0xFFFFFFFFu, "FF FF FF FF 0F"},  // -1 as the signed reader sees it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string bytes = varint(c.value);
    EXPECT_EQ(hex(bytes), c.bytes);
    const std::string input = bytes + "\x7F";  // what follows stays unread
    MemorySource in(input);
    auto v = readVarInt(in);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(static_cast<std::uint32_t>(*v), c.value);
    EXPECT_EQ(*in.readByte(), 0x7F);
  }
}

TEST(VarInt, RefusesWhatIsNotOne) {
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"five bytes still going", "\xFF\xFF\xFF\xFF\x80", "varint too long"},
      {"five bytes still going, more behind", "\x80\x80\x80\x80\x80\x01", "varint too long"},
      {"empty", "", "unexpected end of reply"},
      {"cut after a byte that says more", "\xFF", "unexpected end of reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.bytes);
    auto v = readVarInt(in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, c.error);
  }
}

TEST(StatusRequest, HandshakeThenRequestInOneBuffer) {
  // length 17; id 0; protocol 767; "mc.example" (10 bytes); port 25565; state 1; then 01 00
  EXPECT_EQ(hex(statusRequest("mc.example", 25565)),
            "11 00 FF 05 0A 6D 63 2E 65 78 61 6D 70 6C 65 63 DD 01 01 00");
}

// A reply packet: length, id, JSON length, JSON.
std::string replyBytes(int id, std::int64_t jsonLength, std::string_view json) {
  std::string body = varint(static_cast<std::uint32_t>(id)) + varint(static_cast<std::uint32_t>(jsonLength));
  body += json;
  return varint(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(StatusReply, FramingAndBounds) {
  const std::string max(kMaxStatusJSON, ' ');
  struct Case {
    std::string name, bytes;
    bool ok;
    std::string error;
  } cases[] = {
      {"one byte of JSON", replyBytes(0, 1, "1"), true, ""},
      {"2 MiB exactly", replyBytes(0, kMaxStatusJSON, max), true, ""},
      {"packet id 1", replyBytes(1, 2, "{}"), false, "unexpected packet id 1"},
      {"JSON length 0", replyBytes(0, 0, ""), false, "status JSON length out of range: 0"},
      {"JSON length above 2 MiB, nothing behind it", replyBytes(0, kMaxStatusJSON + 1, ""), false,
       "status JSON length out of range: 2097153"},
      {"JSON length negative", replyBytes(0, 0xFFFFFFFF, ""), false, "status JSON length out of range: -1"},
      {"JSON shorter than declared", replyBytes(0, 10, "{}"), false, "unexpected end of reply"},
      {"packet length too long", "\xFF\xFF\xFF\xFF\xFF", false, "varint too long"},
      {"nothing", "", false, "unexpected end of reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.bytes);
    int lengthSeen = 0;
    auto r = readStatusJSON(in, [&] { ++lengthSeen; });
    EXPECT_EQ(r.ok(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().message, c.error);
    }
    if (c.name != "nothing" && c.name != "packet length too long") {
      EXPECT_EQ(lengthSeen, 1);
    }
  }
}

ServerInfo online() {
  ServerInfo info;
  info.Online = true;
  return info;
}

TEST(DecodeStatus, ReadsWhatFitsAndFailsWholeOnAWrongType) {
  struct Case {
    std::string name, json;
    bool ok;
    ServerInfo want{};
  } cases[] = {
      {"everything",
       R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":50,"online":3,"sample":[{"name":"A","id":"x"},{"name":"Б"}]},"description":"Hi","favicon":"data:"})",
       true, ServerInfo{true, 3, 50, 0, "Hi", {"A", "Б"}, "1.21.1"}},
      {"no sample", R"({"players":{"max":5,"online":0}})", true, ServerInfo{true, 0, 5, 0, "", {}, ""}},
      {"empty sample", R"({"players":{"max":5,"online":0,"sample":[]}})", true, ServerInfo{true, 0, 5, 0, "", {}, ""}},
      {"empty object", "{}", true, online()},
      {"nulls leave zero values", R"({"version":null,"players":{"max":null},"description":null})", true,
       online()},
      {"online as text", R"({"players":{"online":"3"}})", false},
      {"max as a fraction", R"({"players":{"max":1.5}})", false},
      {"version name as number", R"({"version":{"name":1}})", false},
      {"players as list", R"({"players":[]})", false},
      {"sample as object", R"({"players":{"sample":{}}})", false},
      {"sample entry as text", R"({"players":{"sample":["A"]}})", false},
      {"sample name as number", R"({"players":{"sample":[{"name":1}]}})", false},
      {"root a list", "[]", false},
      {"malformed", R"({"players":)", false},
      {"not UTF-8", "{\"description\":\"\xFF\"}", false},
      {"number beyond a double", R"({"players":{"max":1e999}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeStatus(c.json);
    ASSERT_EQ(r.ok(), c.ok);
    if (r) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

// "bottom" inside levels of {"extra":[...]}, two levels of nesting each.
std::string nestedExtra(size_t levels) {
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    open += "{\"extra\":[";
    close += "]}";
  }
  return open + "\"bottom\"" + close;
}

TEST(PlainText, StringsObjectsAndNestedExtra) {
  const std::string deep = nestedExtra(200000);
  struct Case {
    std::string name, raw, want;
  } cases[] = {
      {"string", R"("Hello")", "Hello"},
      {"text alone", R"({"text":"Hello","color":"gold"})", "Hello"},
      {"nested extra in order", R"({"text":"a","extra":["b",{"text":"c","extra":[{"text":"d"},"e"]},"f"]})",
       "abcdef"},
      {"extra without text", R"({"extra":["x","y"]})", "xy"},
      {"translation only", R"({"translate":"multiplayer.status"})", ""},
      {"text not a string", R"({"text":5,"extra":["x"]})", ""},
      {"extra not a list", R"({"text":"a","extra":"b"})", ""},
      {"a bad element costs only itself", R"({"text":"a","extra":[7,{"text":[]},"b"]})", "ab"},
      {"number", "42", ""},
      {"list", R"(["a"])", ""},
      {"not JSON", "{", ""},
      {"number beyond a double", "1e999", ""},
      {"nested as deep as a reply may", nestedExtra(json::kMaxDepth / 2), "bottom"},
      {"nested 200000 deep is no reply", deep, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plainText(c.raw), c.want);
  }
}

TEST(Motd, CodesRemovedInOrderThenTrimmed) {
  struct Case {
    std::string name, description, want;
  } cases[] = {
      {"plain string", R"("  TELVO  ")", "TELVO"},
      {"same text by every form", R"({"text":"§6TELVO ","extra":[{"text":"§lмир","extra":["§r!"]}]})", "TELVO мир!"},
      {"every code", R"("§0§1§2§3§4§5§6§7§8§9§a§b§c§d§e§f§l§m§n§o§r§kx")", "x"},
      {"upper case kept", R"("§Ax§K")", "§Ax§K"},
      {"other codes kept", R"("§x§g§p")", "§x§g§p"},
      {"a later code formed by a removal goes", R"("§§0a")", ""},
      {"an earlier code formed by a removal stays", R"("§§a0")", "§0"},
      {"the same code formed by its own removal stays", R"("§§00")", "§0"},
      {"codes among text", R"("a§0b§0§0c§0")", "abc"},
      {"Unicode spaces trimmed", "\"\u00A0\u3000 x \u2003\\n\"", "x"},
      {"codes then spaces", R"("§a  x  §r")", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(motdText(json::Json::parse(c.description)), c.want);
  }
}

TEST(ServerInfoJson, KeysInOrderNamesNullWhenEmpty) {
  EXPECT_EQ(json::writeForPage(serverInfoJson({})),
            R"({"online":false,"players":0,"max":0,"ping":0,"motd":"","names":null,"version":""})"
            "\n");
  EXPECT_EQ(json::writeForPage(serverInfoJson({true, 3, 50, 12, "a<b>&c", {"A", "Б"}, "1.21.1"})),
            R"({"online":true,"players":3,"max":50,"ping":12,"motd":"a\u003cb\u003e\u0026c","names":["A","Б"],"version":"1.21.1"})"
            "\n");
}

}  // namespace
}  // namespace telvo::companion
