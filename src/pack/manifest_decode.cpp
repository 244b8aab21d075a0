// SPDX-License-Identifier: MIT
// The manifest's bytes to its record, apart from fetching and trust so that
// the reading alone can be exercised with any bytes at all.
#include "pack/manifest.hpp"

namespace telvo::pack {

namespace {
// Turns the manifest's JSON into a Manifest. parseManifest parses the bytes, has decode fill the
// record field by field, and then asks the shared Reader whether anything went wrong. decode and
// decodeFile return no status, so their result counts only after r.result() has been checked.
void decodeFile(const json::Json& v, PackFile& f, json::Reader& r) {
  r.str(v, "path", f.Path);
  r.str(v, "sha1", f.SHA1);
  r.i64(v, "size", f.Size);
  r.str(v, "url", f.URL);
  r.str(v, "mode", f.Mode);
}
}  // namespace

void decode(const json::Json& doc, Manifest& m, json::Reader& r) {
  if (!r.root(doc)) return;
  r.str(doc, "pack_version", m.PackVersion);
  r.str(doc, "minecraft", m.Minecraft);
  r.str(doc, "neoforge", m.NeoForge);
  r.str(doc, "server", m.Server);
  r.str(doc, "server_name", m.ServerName);
  r.str(doc, "news", m.News);
  r.str(doc, "map_url", m.MapURL);
  r.str(doc, "wiki_url", m.WikiURL);
  r.i32(doc, "java_major", m.JavaMajor);
  r.strList(doc, "strict_dirs", m.StrictDirs);
  r.strList(doc, "lite_skip", m.LiteSkip);
  if (const auto* files = r.array(doc, "files")) {
    m.Files.clear();
    m.Files.reserve(files->size());
    for (size_t i = 0; i < files->size(); ++i) {
      const auto& e = (*files)[i];
      // An entry that is null or of the wrong type still adds an empty PackFile, so Files[i] keeps
      // matching files[i] in the document.
      PackFile f;
      if (e.is_object()) {
        // The scope lasts for this entry only: the fields of the fourth one are read under
        // "files[3]".
        json::Reader::Scope in(r, "files[" + std::to_string(i) + "]");
        decodeFile(e, f, r);
      } else if (!e.is_null()) {
        r.fail("files[" + std::to_string(i) + "]", "PackFile", e);
      }
      m.Files.push_back(std::move(f));
    }
  }
  if (const auto* l = r.object(doc, "launcher")) {
    json::Reader::Scope in(r, "launcher");
    r.str(*l, "version", m.Launcher.Version);
    r.str(*l, "url", m.Launcher.URL);
    r.str(*l, "sha1", m.Launcher.SHA1);
  }
  r.str(doc, "neoforge_installer_sha1", m.NeoForgeInstallerSHA1);
  r.i64(doc, "signed_at", m.SignedAt);
}

Result<Manifest> parseManifest(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return makeError(std::string(kManifestFetchFailed) + doc.error().message, doc.error().kind);
  Manifest m;
  json::Reader r;
  decode(*doc, m, r);
  if (auto got = r.result(); !got) return makeError(std::string(kManifestFetchFailed) + got.error().message);
  // An explicit 0 is treated like a missing value.
  if (m.JavaMajor == 0) m.JavaMajor = 21;
  return m;
}

}  // namespace telvo::pack
