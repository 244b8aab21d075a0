// SPDX-License-Identifier: MIT
// libFuzzer target for what another program on the machine can send the
// local server: the request head as the server parses it (its limits
// included), the target's decoding, and the check every head passes before
// its body is read. No input crashes it or gets past the check to /api/
// without the key.
#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>

#include "app/guard.hpp"
#include "invariant.hpp"

using namespace telvo;
using fuzz::fail;
namespace http = boost::beast::http;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const net::HeadCheck check = app::guardLoopback(51234, kKey);
  http::request_parser<http::string_body> parser;
  parser.body_limit(net::kMaxRequestBody);
  parser.header_limit(64 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& msg = parser.get();
  auto req = net::ServerRequest::fromTarget(std::string(msg.method_string()), std::string(msg.target()));
  if (!req) return 0;
  for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  const net::HeadVerdict v = check(*req);
  if (!v.answer && req->path.starts_with("/api/") && !app::sameKey(req->header("X-Telvo-Key").value_or(""), kKey))
    fail("an /api/ request without the key got through");
  if (!v.answer && v.bodyLimit > net::kMaxRequestBody) fail("a body limit above the server's");
  return 0;
}
