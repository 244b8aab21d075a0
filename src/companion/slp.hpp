// SPDX-License-Identifier: MIT
#pragma once
// The wire format of the game's server-list ping (status only): VarInts, the
// handshake, the status reply and its JSON. No sockets here, so the reply
// parser can be fed any bytes (tests, the fuzz target).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace telvo::companion {

// The game-server status record that /api/server shows. The all-zero record
// means offline.
struct ServerInfo {
  bool Online = false;
  std::int64_t Players = 0;
  std::int64_t Max = 0;
  std::int64_t Ping = 0;  // whole milliseconds
  std::string MOTD;
  std::vector<std::string> Names;  // empty is written as null
  std::string Version;

  bool operator==(const ServerInfo&) const = default;
};

// The record as the page reads it, keys in the page's order.
json::OrderedJson serverInfoJson(const ServerInfo& info);

inline constexpr int kProtocolVersion = 767;
inline constexpr std::int32_t kMaxStatusJSON = 2 * 1024 * 1024;

// Where the bytes of a reply come from: a socket (with its deadline) or
// memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::uint8_t> readByte() = 0;
  // Exactly n bytes into out, or an error.
  virtual Result<void> readExact(char* out, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
  Result<std::uint8_t> readByte() override;
  Result<void> readExact(char* out, size_t n) override;

 private:
  std::string_view rest_;
};

void writeVarInt(std::string& out, std::uint32_t value);
// At most five bytes; "varint too long" when the fifth still says more.
Result<std::int32_t> readVarInt(ByteSource& in);

// Steps 1 and 2 of the exchange as one buffer: the handshake naming host and
// port with next state 1, then the status request.
std::string statusRequest(std::string_view host, std::uint16_t port);

// Reads the packet length (unchecked), the packet id (must be 0), the JSON
// length (1 to 2 MiB, checked before anything is allocated) and the JSON.
// afterLength runs once the packet length has arrived: the latency ends there.
Result<std::string> readStatusJSON(ByteSource& in, const std::function<void()>& afterLength = {});

// The record from a reply's JSON, with Online set and Ping left 0. A field of
// the wrong type fails the whole reply.
Result<ServerInfo> decodeStatus(std::string_view jsonText);

// The plain text of a text component: a string as it is, an object's text
// followed by the plain text of each of its extra components, anything else
// empty.
std::string plainText(std::string_view raw);
std::string componentText(const json::Json& component);  // the same, parsed

// The description as the page shows it: formatting codes removed, trimmed.
std::string motdText(const json::Json& description);

}  // namespace telvo::companion
