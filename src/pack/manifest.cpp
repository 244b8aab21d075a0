// SPDX-License-Identifier: MIT
#include "pack/manifest.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "crypto/digest.hpp"
#include "crypto/signature.hpp"
#include "net/get_json.hpp"
#include "pack/download.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"

namespace telvo::pack {

Error packServerNetErr(const Error& error) {
  return net::adviseOnConnectionTrouble(error,
                                        "Сервер обновлений игры сейчас недоступен. Нажмите «Играть» ещё раз через "
                                        "несколько минут; если это надолго — сообщите администраторам сервера.");
}

namespace {

constexpr std::string_view kStopped = "Запуск остановлен: лаунчер не доверяет этому списку обновлений.";

// The newest manifest this data folder has accepted: its signing time and
// the SHA-256 of its bytes ("<time> <digest>"; a record of an older launcher
// holds the time alone). Nothing when it never accepted one or the record
// cannot be read.
struct Accepted {
  std::int64_t time = 0;
  std::string digest;  // empty: not recorded
};

std::optional<Accepted> acceptedManifest(const std::filesystem::path& file) {
  auto text = platform::readWholeFile(file, 256);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  Accepted a;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), a.time);
  if (ec != std::errc()) return std::nullopt;
  std::string_view rest = t.substr(static_cast<size_t>(end - t.data()));
  if (rest.starts_with(' ') && isHexDigest(rest.substr(1), 64)) a.digest = std::string(rest.substr(1));
  else if (!rest.empty()) return std::nullopt;
  return a;
}

// The start-up fetch and a play may check at once; the record is read,
// compared and moved forward as one step.
std::mutex acceptedMutex;

bool keyed(const ManifestTrust& trust) { return !trust.key.empty() || !trust.nextKey.empty(); }

Result<void> checkSignature(net::HttpClient& client, const std::string& url, const std::string& body,
                            const ManifestTrust& trust) {
  // A build trusts its key and, while the pack moves to a new one, that one
  // too. A slot that holds something other than a key is a broken build:
  // it is refused whole rather than trusted with the other key alone.
  std::vector<crypto::PublicKey> keys;
  for (const std::string* text : {&trust.key, &trust.nextKey}) {
    if (text->empty()) continue;
    auto key = crypto::parsePublicKey(*text);
    if (!key)
      return makeError("в лаунчер вшит неверный ключ подписи (запусти PUBLISH-UPDATE на сервере). " +
                       std::string(kStopped));
    keys.push_back(*key);
  }
  // A signature is 64 bytes: one byte more is all that is read of one that
  // is longer, which is then as damaged as a short one.
  auto sig = net::getBody(client, url + ".sig", net::kDocumentTimeout, crypto::kSignatureSize + 1,
                          net::Overflow::Cut);
  if (!sig)
    return makeError("не удалось получить подпись списка обновлений (" + sig.error().message + "). " +
                         std::string(kStopped),
                     sig.error().kind);
  if (sig->size() != crypto::kSignatureSize)
    return makeError("подпись списка обновлений повреждена. " + std::string(kStopped));
  bool good = false;
  for (const auto& key : keys) good = good || crypto::verifySignature(key, body, *sig);
  if (!good)
    return makeError("подпись списка обновлений неверна — его могли подменить по дороге. " + std::string(kStopped));
  return {};
}

// A signed manifest older than one already accepted is an old document sent
// again, which could bring back a launcher build with known faults. So is
// one signed at the same time with other bytes: builds made with a fixed
// SOURCE_DATE_EPOCH share one time, and an older one of them must not come
// back. The same bytes again (every start fetches them) are fine.
Result<void> checkFresh(const Manifest& m, std::string_view body, const ManifestTrust& trust) {
  std::lock_guard lock(acceptedMutex);
  const auto newest = acceptedManifest(trust.acceptedFile);
  const std::string digest = crypto::sha256Hex(body);
  if (newest && m.SignedAt < newest->time) {
    logf("manifest: signed at {}, older than the accepted {}: refused as a replay", m.SignedAt, newest->time);
    return makeError("список обновлений старее уже полученного — это может быть подмена старой копией. " +
                     std::string(kStopped));
  }
  if (newest && m.SignedAt == newest->time && !newest->digest.empty() && newest->digest != digest) {
    logf("manifest: signed at {} like the accepted one, but other bytes: refused as a replay", m.SignedAt);
    return makeError(
        "список обновлений подписан в то же время, что и уже полученный, но отличается от него — это может быть "
        "подмена старой копией. " +
        std::string(kStopped));
  }
  if (!newest || m.SignedAt > newest->time || newest->digest.empty()) {
    const std::string record = fmt::format("{} {}\n", m.SignedAt, digest);
    if (auto w = platform::replaceFile(trust.acceptedFile, record, 0644); !w)
      logf("manifest: the signing time is not recorded: {}", w.error().message);
  }
  return {};
}

std::atomic<bool> unsignedNoted{false};

}  // namespace

ManifestTrust buildTrust(const std::filesystem::path& dataDir, std::string key, std::string nextKey) {
  return ManifestTrust{std::move(key), dataDir / std::string(kAcceptedFileName), std::move(nextKey)};
}

Result<std::shared_ptr<const Manifest>> fetchManifestFrom(net::HttpClient& client, const std::string& url,
                                                          const ManifestTrust& trust) {
  if (url.empty()) return makeError("в лаунчер не вшит адрес обновлений (запусти PUBLISH-UPDATE на сервере)");
  auto body = net::getBody(client, url);
  if (!body) return makeError(std::string(kManifestFetchFailed) + body.error().message, body.error().kind);
  // The bytes are checked as they came, before anything reads them.
  if (keyed(trust)) {
    if (auto r = checkSignature(client, url, *body, trust); !r) return r.error();
  } else if (!unsignedNoted.exchange(true)) {
    logLine("manifest: this build has no pack key; the pack is not signed and its manifest is taken unchecked");
  }
  auto parsed = parseManifest(*body);
  if (!parsed) return parsed.error();
  auto m = std::make_shared<Manifest>(std::move(*parsed));
  if (keyed(trust)) {
    if (auto fresh = checkFresh(*m, *body, trust); !fresh) return fresh.error();
    m->Signed = true;
  }
  return std::shared_ptr<const Manifest>(std::move(m));
}

Result<std::shared_ptr<const Manifest>> fetchManifest(net::HttpClient& client, const ManifestTrust& trust) {
  return fetchManifestFrom(client, manifestURL(), trust);
}

}  // namespace telvo::pack
