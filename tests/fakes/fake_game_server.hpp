// SPDX-License-Identifier: MIT
#pragma once
// An in-process game server that speaks the server-list ping (status only)
// on a loopback port chosen by the system, with faults, and records every
// handshake it reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::fakes {

struct GameReply {
  std::string json;                  // the status JSON
  int packetId = 0;
  std::optional<std::int64_t> declaredLength;  // the JSON length sent, when not json's own
  std::optional<std::string> raw;    // sent as it is in place of the packet
  bool silent = false;               // accept, read, never answer

  static GameReply normal(std::string json) {
    GameReply r;
    r.json = std::move(json);
    return r;
  }
  static GameReply packetIdOf(int id, std::string json) {
    GameReply r = normal(std::move(json));
    r.packetId = id;
    return r;
  }
  static GameReply declaring(std::int64_t length, std::string json) {
    GameReply r = normal(std::move(json));
    r.declaredLength = length;
    return r;
  }
  static GameReply bytes(std::string raw) {
    GameReply r;
    r.raw = std::move(raw);
    return r;
  }
  static GameReply never() {
    GameReply r;
    r.silent = true;
    return r;
  }
};

struct Handshake {
  int length = 0;  // the packet length as sent
  int packetId = -1;
  int protocol = 0;
  std::string host;
  int port = -1;
  int nextState = 0;
  bool statusRequest = false;  // 0x01 0x00 followed
};

class FakeGameServer {
 public:
  // bindHost "127.0.0.1" or "::1".
  explicit FakeGameServer(GameReply reply, const std::string& bindHost = "127.0.0.1");
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  std::uint16_t port() const { return port_; }
  void setReply(GameReply reply);
  int connections() const { return connections_.load(); }
  std::vector<Handshake> handshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
};

// A status JSON with everything the launcher reads.
std::string sampleStatusJSON();

}  // namespace telvo::fakes
