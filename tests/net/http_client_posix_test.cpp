// SPDX-License-Identifier: MIT
// What the libcurl backend must hold to by itself, since libcurl would do
// otherwise: only the web's schemes, and no transfer left hanging.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_server.hpp"
#include "net/http_client.hpp"

namespace telvo::net {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;

TEST(CurlBackend, OnlyHttpAndHttps) {
  FakeServer server;
  server.route("/to-file", [](const FakeRequest&) { return FakeReply::redirect("file:///etc/passwd"); });
  // The redirect points back at the fake server's own port, where something does listen, so a
  // refused connection cannot pass for a refused scheme.
  server.route("/to-ftp", [&](const FakeRequest&) {
    return FakeReply::redirect("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
  });
  auto client = makeHttpClient();
  // The first three URLs are refused as given; the last two begin as plain HTTP and turn to
  // another scheme only in the redirect, so the limit must hold for redirect targets as well.
  for (const std::string& url : {std::string("file:///etc/passwd"), std::string("dict://127.0.0.1/x"),
                                 std::string("gopher://127.0.0.1/x"), server.url("/to-file"), server.url("/to-ftp")}) {
    SCOPED_TRACE(url);
    Request r;
    r.url = url;
    auto got = fetch(*client, r);
    ASSERT_FALSE(got);
    // Any failure would satisfy the check above; the wording shows that the scheme was the reason.
    EXPECT_NE(got.error().message.find("not supported"), std::string::npos) << got.error().message;
  }
}

TEST(CurlBackend, GivesUpOnATransferThatStopsMoving) {
  FakeServer server;
  auto stuck = FakeReply::ok(std::string(32 * 1024, 'x'));
  // Well past the 1000 ms stall limit set below, while the 300 ms pauses of the slow reply stay
  // under it.
  stuck.chunkDelay = std::chrono::milliseconds(2500);
  server.route("/stuck", [stuck](const FakeRequest&) { return stuck; });
  auto slow = FakeReply::ok(std::string(64 * 1024, 'y'));
  slow.chunkDelay = std::chrono::milliseconds(300);  // slow but moving: finishes
  server.route("/slow", [slow](const FakeRequest&) { return slow; });

  ClientConfig cfg;
  cfg.stallTimeout = std::chrono::milliseconds(1000);
  auto client = makeHttpClient(cfg);
  Request r;
  // Neither request sets a timeout of its own, and both use one client, so the pause length is
  // what separates them.
  r.url = server.url("/slow");
  auto ok = fetch(*client, r);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body.size(), 64u * 1024);

  r.url = server.url("/stuck");
  auto got = fetch(*client, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Timeout);
  // The message gives the limit in seconds, so this text must change along with stallTimeout.
  EXPECT_NE(got.error().message.find("no data received for 1 s"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace telvo::net
