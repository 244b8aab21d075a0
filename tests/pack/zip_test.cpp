// SPDX-License-Identifier: MIT
// The ZIP reader and unzip: entry kinds, names that try to leave the target
// folder, broken archives, and sizes that must stream.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/fs.hpp"
#include "crypto/digest.hpp"
#include "fakes/zip_writer.hpp"
#include "pack/download.hpp"
#include "pack/unzip.hpp"
#include "pack/zip.hpp"
#include "platform/replace_file.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

namespace fs = std::filesystem;
using fakes::ZipEntryOptions;
using fakes::ZipWriter;

// Every file and folder below root, as generic relative paths.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).generic_u8string();
    out.insert(std::string(rel.begin(), rel.end()) + (e.is_directory() ? "/" : ""));
  }
  return out;
}

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    root = sandbox.root();
    // The target sits alone in "box", so anything written beside it shows.
    box = root / "box";
    target = box / "mods";
    fs::create_directories(box);
  }
  // A new file each time: rewriting one in place makes ext4 flush it to disk
  // on every close, which turns a loop of small cases into seconds.
  fs::path archive(const std::string& bytes) {
    std::error_code ec;
    if (!last.empty()) fs::remove(last, ec);
    last = root / ("a" + std::to_string(++serial) + ".zip");
    support::writeFile(last, bytes);
    return last;
  }
  fs::path last;
  int serial = 0;
  support::Sandbox sandbox{"архив"};
  fs::path root, box, target;
};

TEST_F(Zip, EntryKindsRoundTrip) {
  const std::string text = "hello, архив\n";
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) ^ (i >> 8));
  struct Case {
    const char* name;
    ZipEntryOptions opts;
    bool zip64End;
  };
  std::vector<Case> cases = {
      {"stored", {.deflate = false}, false},
      {"deflated", {.deflate = true}, false},
      {"data descriptor", {.deflate = true, .dataDescriptor = true}, false},
      {"stored with data descriptor", {.deflate = false, .dataDescriptor = true}, false},
      {"ZIP64 fields", {.deflate = true, .zip64 = true}, true},
      {"ZIP64 with data descriptor", {.deflate = false, .dataDescriptor = true, .zip64 = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    ZipWriter w;
    w.add("text.txt", text, c.opts);
    w.add("empty.txt", "", c.opts);
    w.add("data/big.bin", big, c.opts);
    w.addDir("folder/", c.opts);
    auto r = unzip(archive(w.finish(c.zip64End)), target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(support::readFile(target / "text.txt"), text);
    EXPECT_EQ(support::readFile(target / "empty.txt"), "");
    EXPECT_TRUE(support::readFile(target / "data" / "big.bin") == big);
    EXPECT_EQ(tree(target), (std::set<std::string>{"text.txt", "empty.txt", "data/", "data/big.bin", "folder/"}));
  }
}

TEST_F(Zip, NamesThatClimbOutArePassedOver) {
  struct Case {
    std::string name;
    std::string landsAt;  // relative to the target; "" when passed over
  };
  std::vector<Case> cases = {
      {"../evil.txt", ""},
      {"a/../../evil.txt", ""},
      {"a/b/../../../evil.txt", ""},
      {"..\\evil.txt", ""},
      {"a\\..\\..\\evil.txt", ""},
      {"../mods2/evil.txt", ""},     // a sibling whose name starts like the target's
      {"..\\mods2\\evil.txt", ""},
      {"/abs.txt", ""},
      {"\\abs.txt", ""},
      {"//server/share/unc.txt", ""},
      {"\\\\server\\share\\unc.txt", ""},
      {"C:/drive.txt", ""},
      {"C:drive.txt", ""},
      {"c:\\drive.txt", ""},
      {"a/.. /x.txt", ""},
      {"nul.txt", ""},
      {std::string("n\0/../../x", 10), ""},
      {"ok/../fine.txt", "fine.txt"},
      {"./dot.txt", "dot.txt"},
      {"deep//double.txt", "deep/double.txt"},
      {"win\\style\\name.txt", "win/style/name.txt"},
  };
  ZipWriter w;
  for (const auto& c : cases) w.add(c.name, "x:" + c.name);
  auto r = unzip(archive(w.finish()), target);
  ASSERT_TRUE(r) << r.error().message;
  std::set<std::string> want;
  for (const auto& c : cases) {
    if (c.landsAt.empty()) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::readFile(target / u8path(c.landsAt)), "x:" + c.name);
    for (size_t i = 0; (i = c.landsAt.find('/', i)) != std::string::npos; ++i) want.insert(c.landsAt.substr(0, i + 1));
    want.insert(c.landsAt);
  }
  EXPECT_EQ(tree(target), want);
  // Nothing beside the target, nothing in the archive's folder but the archive.
  EXPECT_EQ(tree(box).size(), want.size() + 1);
  EXPECT_FALSE(fs::exists(box / "mods2"));
  EXPECT_FALSE(fs::exists(root / "evil.txt"));
}

TEST_F(Zip, FoldersNestedFilesFilterAndOverwrite) {
  support::writeFile(target / "keep" / "old.txt", "was here");
  support::writeFile(target / "over.txt", "old");
  ZipWriter w;
  w.addDir("empty/");
  w.addDir("win\\dir\\");
  w.add("a/b/c.txt", "deep");
  w.add("over.txt", "new");
  w.add("skip/me.txt", "no");
  w.add("rename.txt", "renamed");
  auto path = archive(w.finish());
  auto r = unzip(path, target, [](const std::string& name) -> std::pair<std::string, bool> {
    if (name.starts_with("skip/")) return {name, false};
    if (name == "rename.txt") return {"moved/here.txt", true};
    return {name, true};
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  EXPECT_TRUE(fs::is_directory(target / "win" / "dir"));
  EXPECT_EQ(support::readFile(target / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(support::readFile(target / "over.txt"), "new");
  EXPECT_EQ(support::readFile(target / "keep" / "old.txt"), "was here");
  EXPECT_EQ(support::readFile(target / "moved" / "here.txt"), "renamed");
  EXPECT_FALSE(fs::exists(target / "skip"));
  EXPECT_FALSE(fs::exists(target / "rename.txt"));
}

// Every prefix of an archive, and every single-byte change, gives success or
// an error: never a crash, a hang or a file outside the target.
TEST_F(Zip, BrokenArchivesGiveErrors) {
  ZipWriter w;
  w.add("a.txt", std::string(300, 'a'));
  w.add("dir/b.bin", std::string(100, 'b'), {.deflate = false});
  w.add("c.txt", "ccc", {.dataDescriptor = true});
  const std::string good = w.finish();
  auto readAll = [](std::string_view bytes) -> Result<void> {
    auto z = ZipReader::fromMemory(bytes);
    if (!z) return z.error();
    for (const auto& e : z->entries()) {
      auto d = z->openEntry(e);
      if (!d) return d.error();
      if (auto r = z->copy(*d, [](std::string_view) -> Result<void> { return {}; }); !r) return r;
    }
    return {};
  };
  ASSERT_TRUE(readAll(good));
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(readAll(std::string_view(good).substr(0, n)));  // the end record comes last
  }
  int failures = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    if (!readAll(bad)) ++failures;
    // Unpacking to disk is slower (folders are costly to remove on some file
    // systems), so only a sample goes that way.
    if (i % 7 != 0) continue;
    fs::remove_all(target);
    (void)unzip(archive(bad), target);
    for (const auto& p : tree(box)) ASSERT_TRUE(p.starts_with("mods/") || p == "mods/") << p;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(Zip, CorruptContentNeverLandsAtItsPlace) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string error;
  };
  ZipWriter w;
  w.add("ok.txt", "fine");
  w.add("data.bin", std::string(5000, 'd'), {.deflate = false});
  const std::string good = w.finish();
  const size_t dataAt = good.find(std::string(100, 'd'));
  ASSERT_NE(dataAt, std::string::npos);
  std::vector<Case> cases = {
      {"flipped content", [&](std::string& z) { z[dataAt + 10] = 'X'; }, "zip: checksum error"},
      {"unknown method", [&](std::string& z) {
         // method field of data.bin's central record
         size_t cd = z.rfind("data.bin") - 46;
         z[cd + 10] = 99;
       }, "zip: unsupported compression algorithm"},
      {"encrypted", [&](std::string& z) {
         size_t cd = z.rfind("data.bin") - 46;
         z[cd + 8] |= 1;
       }, "zip: encrypted entry data.bin"},
      {"local header elsewhere", [&](std::string& z) {
         size_t cd = z.rfind("data.bin") - 46;
         z[cd + 42] = static_cast<char>(z[cd + 42] + 1);
       }, "zip: not a valid zip file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    support::writeFile(target / "data.bin", "previous");
    std::string bad = good;
    c.damage(bad);
    auto r = unzip(archive(bad), target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(support::readFile(target / "ok.txt"), "fine");  // earlier entries stay
    EXPECT_EQ(support::readFile(target / "data.bin"), "previous");
    EXPECT_FALSE(fs::exists(target / "data.bin.part"));
  }
  auto missing = unzip(root / "missing.zip", target);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing.zip"), std::string::npos);
}

// Entries are unpacked on several threads; what the archive's order decides
// when unpacked one by one must still hold.
TEST_F(Zip, UnpackingOnSeveralThreadsKeepsTheOrderThatMatters) {
  auto noParts = [&] {
    for (const auto& p : tree(box)) EXPECT_FALSE(p.ends_with(".part")) << p;
  };
  // The same name many times, among other entries: the last one wins.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(target);
    ZipWriter w;
    for (int i = 0; i < 300; ++i) {
      w.add("f/" + std::to_string(i) + ".txt", std::string(2000 + i, 'x'));
      if (i % 3 == 0) w.add("dup.txt", "v" + std::to_string(i) + std::string(3000, 'd'));
    }
    auto r = unzip(archive(w.finish()), target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(support::readFile(target / "dup.txt"), "v297" + std::string(3000, 'd'));
    noParts();
  }

  // A name that is a file in one entry and a folder in another cannot be
  // unpacked in either order: an error, and nothing half-written.
  for (bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst);
    fs::remove_all(target);
    ZipWriter w;
    for (int i = 0; i < 50; ++i) w.add("pad/" + std::to_string(i), std::string(5000, 'p'));
    if (fileFirst) w.add("clash", "a file");
    w.add("clash/inner.txt", "below");
    if (!fileFirst) w.add("clash", "a file");
    EXPECT_FALSE(unzip(archive(w.finish()), target));
    noParts();
    for (const auto& p : tree(box)) ASSERT_TRUE(p.starts_with("mods/") || p == "mods/") << p;
  }

  // Two bad entries far apart: the earlier one is reported, its place stays
  // empty, and no entry is left half-written.
  fs::remove_all(target);
  ZipWriter w;
  for (int i = 0; i < 400; ++i) w.add("e/" + std::to_string(i) + ".bin", std::string(4000, static_cast<char>('a' + i % 26)));
  std::string bytes = w.finish();
  for (const char* name : {"e/10.bin", "e/390.bin"}) {
    const size_t cd = bytes.rfind(name) - 46;
    bytes[cd + 8] = static_cast<char>(bytes[cd + 8] | 1);  // marked encrypted
  }
  auto r = unzip(archive(bytes), target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "zip: encrypted entry e/10.bin");
  EXPECT_FALSE(fs::exists(target / "e" / "10.bin"));
  EXPECT_FALSE(fs::exists(target / "e" / "390.bin"));
  // Every entry before the failed one is there, as when unpacked one by one.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(fs::exists(target / "e" / (std::to_string(i) + ".bin"))) << i;
  noParts();
  for (const auto& p : tree(target / "e")) {
    SCOPED_TRACE(p);
    const int i = std::stoi(p);
    EXPECT_EQ(support::readFile(target / "e" / u8path(p)), std::string(4000, static_cast<char>('a' + i % 26)));
  }
}

TEST_F(Zip, TwoThousandEntries) {
  ZipWriter w(root / "many.zip");
  for (int i = 0; i < 2000; ++i)
    w.add("pack/" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt", "content " + std::to_string(i * i),
          {.deflate = i % 3 != 0});
  w.finish();
  auto r = unzip(root / "many.zip", target);
  ASSERT_TRUE(r) << r.error().message;
  size_t files = 0;
  for (const auto& p : tree(target)) files += p.back() != '/';
  EXPECT_EQ(files, 2000u);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(support::readFile(target / "pack" / std::to_string(i % 20) / ("file" + std::to_string(i) + ".txt")),
              "content " + std::to_string(i * i))
        << i;
}

// A power loss must never leave an entry's name with bytes that are not on
// the disk: every entry is written and flushed beside its place before the
// first one is renamed in. The hook marks the moment between the two.
TEST_F(Zip, NoEntryTakesItsNameBeforeEveryEntryIsWritten) {
  ZipWriter w;
  for (int i = 0; i < 300; ++i) w.add("f/" + std::to_string(i) + ".txt", std::string(3000 + i, 'a' + i % 26));
  w.add("old.txt", "new content");
  support::writeFile(target / "old.txt", "previous");
  std::set<std::string> atMoment;
  std::string oldAtMoment;
  int moments = 0;
  platform::setReplaceHook([&](platform::ReplaceMoment m, const fs::path& where) {
    if (m != platform::ReplaceMoment::Written || where != target) return;
    ++moments;
    atMoment = tree(target);
    oldAtMoment = support::readFile(target / "old.txt");
  });
  auto r = unzip(archive(w.finish()), target);
  platform::setReplaceHook({});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(moments, 1);
  EXPECT_EQ(oldAtMoment, "previous");
  size_t parts = 0;
  for (const auto& p : atMoment) {
    if (p.ends_with(".part")) ++parts;
    else EXPECT_TRUE(p == "old.txt" || p.ends_with("/")) << p;
  }
  EXPECT_EQ(parts, 301u);
  EXPECT_EQ(support::readFile(target / "old.txt"), "new content");
  EXPECT_EQ(support::readFile(target / "f" / "299.txt"), std::string(3299, 'a' + 299 % 26));
  for (const auto& p : tree(target)) EXPECT_FALSE(p.ends_with(".part")) << p;
}

TEST_F(Zip, EntryOfTwoHundredMegabytesStreams) {
  constexpr std::uint64_t kSize = 200ull << 20;
  ZipWriter w(root / "big.zip");
  // Varied enough that deflate works for it, regular enough to stay quick.
  std::string sha = w.addGenerated("runtime/lib/modules", kSize, [](std::uint64_t off, std::string& out) {
    out.resize(1 << 20);
    for (size_t i = 0; i < out.size(); i += 8) {
      std::uint64_t v = (off + i) * 0x9E3779B97F4A7C15ull;
      out[i] = static_cast<char>(v >> 56);
      out[i + 1] = static_cast<char>((off + i) >> 20);
    }
  });
  w.add("runtime/release", "JAVA_VERSION=\"21\"");
  w.finish();
  auto r = unzip(root / "big.zip", target);
  ASSERT_TRUE(r) << r.error().message;
  const fs::path out = target / "runtime" / "lib" / "modules";
  EXPECT_EQ(fs::file_size(out), kSize);
  EXPECT_EQ(fileSHA1(out), sha);
  EXPECT_EQ(support::readFile(target / "runtime" / "release"), "JAVA_VERSION=\"21\"");
}

TEST(ZipReader, DirectoryOfMemoryArchive) {
  ZipWriter w;
  w.add("a", "1", {.unixMode = 0100755});
  w.addDir("d/", {.unixMode = 040755});
  w.add("b\\c", "2");
  const std::string bytes = w.finish();
  auto z = ZipReader::fromMemory(bytes);
  ASSERT_TRUE(z) << z.error().message;
  ASSERT_EQ(z->entries().size(), 3u);
  EXPECT_EQ(z->entries()[0].name, "a");
  EXPECT_EQ(z->entries()[0].unixMode(), 0100755u);
  EXPECT_FALSE(z->entries()[0].isDir());
  EXPECT_TRUE(z->entries()[1].isDir());
  EXPECT_EQ(z->entries()[2].name, "b\\c");
  EXPECT_EQ(z->entries()[2].unixMode(), std::nullopt);
  std::string got;
  auto d = z->openEntry(z->entries()[2]);
  ASSERT_TRUE(d);
  ASSERT_TRUE(z->copy(*d, [&](std::string_view s) -> Result<void> {
    got.append(s);
    return {};
  }));
  EXPECT_EQ(got, "2");
}

}  // namespace
}  // namespace telvo::pack
