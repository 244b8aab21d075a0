// SPDX-License-Identifier: MIT
#include "check.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "crypto/digest.hpp"
#include "crypto/signature.hpp"
#include "net/http_client.hpp"

namespace telvo::packtool {

namespace {

// What one download leaves behind: sha1 and size cover the whole response, while body may hold
// only its start.
struct Fetched {
  std::string sha1;
  std::uint64_t size = 0;
  std::string body;  // its first keep bytes
};

// Streams one address through SHA-1, as the launcher's download does, with
// "no-cache" so that a cache in front answers with what it would serve.
Result<Fetched> fetch(net::HttpClient& client, const std::string& url, size_t keep = 0) {
  // With keep left at 0 the content is hashed and counted but not stored, so a large pack file
  // costs no memory for its body.
  net::Request request;
  request.url = url;
  request.headers = {{"Cache-Control", "no-cache"}};
  crypto::Digest digest(crypto::Algorithm::SHA1);
  Fetched got;
  int status = 0;
  net::Receiver receiver{[&](const net::ResponseHead& head) {
                           // Anything but a 200 is turned away here, so an error page is never
                           // hashed as if it were the file.
                           status = head.status;
                           return status == 200;
                         },
                         [&](std::string_view data) {
                           digest.update(data);
                           // With keep 4096 and 4000 bytes held, a chunk of 200 adds its first 96;
                           // the other 104 still count in the digest and the size.
                           if (got.body.size() < keep) got.body.append(data.substr(0, keep - got.body.size()));
                           got.size += data.size();
                           return true;
                         }};
  auto head = client.send(request, receiver);
  if (!head) return head.error();
  if (status != 200) return makeError(fmt::format("HTTP {}", status));
  got.sha1 = digest.finishHex();
  return got;
}

}  // namespace

// Returns an error only when the check cannot go on: the manifest cannot be fetched or read, or
// the key is malformed. Whatever else is wrong goes into problems and the check continues, so one
// run reports every bad address.
Result<CheckSummary> checkServed(const std::string& manifestURL, const std::string& publicKey) {
  // Its own name in the access log: the operator's checks are not players.
  net::ClientConfig config;
  config.userAgent = "telvo-pack-check";
  auto client = net::makeHttpClient(config);
  // The signature is later verified over these exact bytes, not over the parsed document. A
  // manifest beyond 64 MiB would be cut here.
  auto manifest = fetch(*client, manifestURL, 64u << 20);
  if (!manifest) return makeError(fmt::format("{}: {}", manifestURL, manifest.error().message));
  const std::string& body = manifest->body;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return makeError(fmt::format("{}: not valid JSON: {}", manifestURL, e.what()));
  }
  if (!doc.is_object()) return makeError(fmt::format("{}: not a JSON object", manifestURL));
  CheckSummary summary;
  // The manifest itself is the first address; later ones are counted before their fetch, so failed
  // ones count too.
  summary.checked = 1;
  if (!publicKey.empty()) {
    auto key = crypto::parsePublicKey(trimSpace(publicKey));
    if (!key) return makeError("not a public key: give the line of pack.pub");
    auto sig = fetch(*client, manifestURL + ".sig", 4096);
    ++summary.checked;
    if (!sig) summary.problems.push_back(fmt::format("{}.sig: {}", manifestURL, sig.error().message));
    else if (!crypto::verifySignature(*key, body, sig->body))
      summary.problems.push_back(fmt::format("{}.sig does not verify the manifest served with this key", manifestURL));
  }
  // Adds at most one problem per address: a failed fetch or a wrong digest returns before the size
  // is compared. An empty sha1 or a size of 0 means there is nothing to compare with.
  auto compare = [&](const std::string& what, const std::string& url, const std::string& sha1, std::uint64_t size) {
    ++summary.checked;
    auto got = fetch(*client, url);
    if (!got) return summary.problems.push_back(fmt::format("{}: {}: {}", what, url, got.error().message));
    if (!sha1.empty() && got->sha1 != asciiLower(sha1))
      return summary.problems.push_back(
          fmt::format("{}: {} is served with SHA-1 {}, but the manifest says {}", what, url, got->sha1, sha1));
    if (size != 0 && got->size != size)
      summary.problems.push_back(
          fmt::format("{}: {} is served with {} bytes, but the manifest says {}", what, url, got->size, size));
  };
  // A missing key, a value of another type or a parent that is no object all read as an empty
  // string, so odd manifests do not throw here.
  auto text = [](const nlohmann::json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  for (const auto& f : doc.value("files", nlohmann::json::array())) {
    const std::uint64_t size = f.is_object() && f.contains("size") && f["size"].is_number_unsigned()
                                   ? f["size"].get<std::uint64_t>()
                                   : 0;
    compare(text(f, "path"), text(f, "url"), text(f, "sha1"), size);
  }
  // Keeps the last slash: "a/b/manifest.json" gives "a/b/", to which names are appended directly.
  const std::string folder = manifestURL.substr(0, manifestURL.rfind('/') + 1);
  if (doc.contains("launcher") && !text(doc["launcher"], "url").empty()) {
    const std::string sha1 = text(doc["launcher"], "sha1");
    compare("launcher", text(doc["launcher"], "url"), sha1, 0);
    // The build new players download, where telvo-pack build publishes it
    // beside the manifest.
    if (text(doc["launcher"], "url").starts_with(folder + "objects/"))
      compare("the build for new players", folder + "TELVO.exe", sha1, 0);
  }
  // Checked only when the manifest names a digest. Version "1.2" is looked for under neoforge/1.2/
  // as neoforge-1.2-installer.jar.
  if (const std::string installer = text(doc, "neoforge_installer_sha1"); !installer.empty()) {
    const std::string v = text(doc, "neoforge");
    compare("NeoForge's installer",
            folder + "maven/net/neoforged/neoforge/" + v + "/neoforge-" + v + "-installer.jar", installer, 0);
  }
  return summary;
}

}  // namespace telvo::packtool
