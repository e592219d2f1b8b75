// The resource-string loader: catalog lookups, where catalogs are found, and the cache.
#include "platform/resloader/loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "orvo/error.h"
#include "platform/automation/registry.h"
#include "platform/resloader/catalog.h"

namespace orvo::resloader {
namespace {

namespace fs = std::filesystem;

std::string LoadIn(std::string_view language, std::string_view key,
                   std::string_view set = "OrvoManufacture") {
  Loader loader;
  loader.SetResFileBaseName(std::string(set));
  loader.SetLanguageID(std::string(language));
  return loader.LoadString(key);
}

TEST(LoaderTest, EveryStandardDescriptionIsTranslated) {
  const int32_t numbers[] = {errc::kInvalidProcedureCall, errc::kOverflow,
                             errc::kSubscriptOutOfRange,  errc::kTypeMismatch,
                             errc::kObjectVariableNotSet, errc::kInvalidUseOfNull,
                             errc::kObjectRequired,       errc::kCannotCreateObject,
                             errc::kMemberNotFound,       errc::kWrongArgumentCount,
                             errc::kDuplicateKey,         -1};
  for (int32_t n : numbers) {
    const std::string key = StandardDescription(n);
    EXPECT_EQ(LoadIn("chs", key), key) << n;
    EXPECT_NE(LoadIn("cht", key), key) << n << " has no traditional Chinese text";
    const std::string en = LoadIn("en", key);
    EXPECT_NE(en, key) << n << " has no English text";
    EXPECT_TRUE(std::all_of(en.begin(), en.end(), [](unsigned char c) { return c < 0x80; }))
        << n << ": " << en;
  }
}

TEST(LoaderTest, WhatComesBackUnchanged) {
  const struct {
    const char* what;
    const char* set;
    const char* language;
    const char* key;
    const char* expected;
  } cases[] = {
      {"known key", "OrvoManufacture", "en", "溢出", "Overflow"},
      {"code in capitals with spaces", "OrvoManufacture", " EN ", "溢出", "Overflow"},
      {"key the catalog lacks", "OrvoManufacture", "en", "Timeout expired", "Timeout expired"},
      {"key with spaces is another key", "OrvoManufacture", "en", " 溢出", " 溢出"},
      {"the empty key is not the catalog header", "OrvoManufacture", "en", "", ""},
      {"unknown language", "OrvoManufacture", "de", "溢出", "溢出"},
      {"no language", "OrvoManufacture", "", "溢出", "溢出"},
      {"language that is a path", "OrvoManufacture", "../locale/en", "溢出", "溢出"},
      {"unknown set", "OtherModule", "en", "溢出", "溢出"},
      {"set named in another case", "orvomanufacture", "en", "溢出", "溢出"},
      {"set that is a path", "../en/LC_MESSAGES/OrvoManufacture", "en", "溢出", "溢出"},
      {"no set", "", "en", "溢出", "溢出"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadIn(c.language, c.key, c.set), c.expected) << c.what;
  }
}

TEST(LoaderTest, FollowsPropertyChanges) {
  Loader loader;
  loader.SetResFileBaseName("OrvoManufacture");
  loader.SetLanguageID("en");
  EXPECT_EQ(loader.LoadString("溢出"), "Overflow");
  loader.SetLanguageID("cht");
  EXPECT_EQ(loader.LoadString("溢出"), "溢位");
  loader.SetResFileBaseName("OtherModule");
  EXPECT_EQ(loader.LoadString("溢出"), "溢出");
}

TEST(LoaderTest, DispatchByProgId) {
  RegisterResLoaderComponents();
  ObjectRef loader = CreateObject("OrvoResLoader.Loader");
  loader->Put("ResFileBaseName", Variant("OrvoManufacture"));
  loader->Put("LanguageID", Variant("en"));
  EXPECT_EQ(loader->Get("ResFileBaseName"), Variant("OrvoManufacture"));
  EXPECT_EQ(loader->Get("languageid"), Variant("en"));
  std::vector<Variant> args{Variant("类型不匹配")};
  EXPECT_EQ(loader->Invoke("LoadString", InvokeKind::kMethod, args), Variant("Type mismatch"));
  EXPECT_EQ(args[0], Variant("类型不匹配"));  // the key passed by reference is left alone
  EXPECT_THROW(loader->Call("Unload"), Error);
}

TEST(CatalogTest, EachCatalogIsReadOncePerProcess) {
  auto first = CachedCatalog("OrvoManufacture", "en");
  ASSERT_NE(first, nullptr);
  const size_t loads = CatalogLoadCount();
  EXPECT_EQ(CachedCatalog("OrvoManufacture", "EN"), first);
  for (int i = 0; i < 50; ++i) LoadIn("en", "溢出");
  EXPECT_EQ(CatalogLoadCount(), loads);
  // A catalog that is not there is remembered as missing, not looked for again.
  EXPECT_EQ(CachedCatalog("OrvoManufacture", "xx"), nullptr);
  const size_t after_missing = CatalogLoadCount();
  EXPECT_EQ(CachedCatalog("OrvoManufacture", "xx"), nullptr);
  EXPECT_EQ(CatalogLoadCount(), after_missing);
}

// Two catalog directories under a fresh temporary folder.
class CatalogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("orvo-catalogs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Copies the build's compiled `code` catalog into <dir>/<as_code>/LC_MESSAGES.
  fs::path Install(const fs::path& dir, const std::string& code, const std::string& as_code) {
    fs::path target = dir / as_code / "LC_MESSAGES";
    fs::create_directories(target);
    fs::copy_file(
        fs::path(ORVO_TEST_RESOURCE_DIR) / "locale" / code / "LC_MESSAGES" / "OrvoManufacture.mo",
        target / "OrvoManufacture.mo", fs::copy_options::overwrite_existing);
    return target / "OrvoManufacture.mo";
  }

  fs::path root_;
};

TEST_F(CatalogFilesTest, FirstDirectoryHoldingTheFileWins) {
  const fs::path a = root_ / "a", b = root_ / "b";
  const std::vector<std::string> dirs{a.string(), b.string()};
  EXPECT_EQ(FindCatalogFile(dirs, "OrvoManufacture", "en"), std::nullopt);
  const fs::path in_b = Install(b, "en", "en");
  EXPECT_EQ(FindCatalogFile(dirs, "OrvoManufacture", "en"), in_b.string());
  EXPECT_EQ(FindCatalogFile(dirs, "OrvoManufacture", " En "), in_b.string());
  const fs::path in_a = Install(a, "cht", "en");
  EXPECT_EQ(FindCatalogFile(dirs, "OrvoManufacture", "en"), in_a.string());
  // A code that walks out of the directories names nothing, even where such a file exists.
  Install(root_, "en", "x");
  EXPECT_EQ(FindCatalogFile({(a / "sub").string()}, "OrvoManufacture", "../../x"), std::nullopt);
  auto catalog = Catalog::Load(in_a.string());
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->Find("溢出"), "溢位");
  EXPECT_EQ(catalog->Find("不在目录里"), std::nullopt);
}

TEST_F(CatalogFilesTest, DamagedFileIsNoCatalog) {
  const fs::path dir = root_ / "en" / "LC_MESSAGES";
  fs::create_directories(dir);
  std::ofstream(dir / "OrvoManufacture.mo") << "this is not a compiled catalog";
  EXPECT_EQ(Catalog::Load((dir / "OrvoManufacture.mo").string()), nullptr);
  EXPECT_EQ(Catalog::Load((root_ / "absent.mo").string()), nullptr);
}

// A compiled catalog of `entries` (key, text), in either byte order, keys in the order given.
std::string CompiledCatalog(const std::vector<std::pair<std::string, std::string>>& entries,
                            bool big_endian = false, uint32_t revision = 0) {
  std::string out;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = big_endian ? 24 - 8 * i : 8 * i;
      out += static_cast<char>((v >> shift) & 0xff);
    }
  };
  const auto n = static_cast<uint32_t>(entries.size());
  const uint32_t keys = 28, texts = keys + 8 * n;
  uint32_t at = texts + 8 * n;
  word(0x950412de);
  word(revision);
  word(n);
  word(keys);
  word(texts);
  word(0);
  word(0);
  std::string strings;
  auto table = [&](bool text) {
    for (const auto& e : entries) {
      const std::string& s = text ? e.second : e.first;
      word(static_cast<uint32_t>(s.size()));
      word(at);
      at += static_cast<uint32_t>(s.size()) + 1;
      strings += s;
      strings += '\0';
    }
  };
  table(false);
  table(true);
  return out + strings;
}

TEST_F(CatalogFilesTest, CompiledCatalogsInEitherByteOrder) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"溢出", "Overflow"},
      {"file", std::string("一个文件\0多个文件", 25)},  // a key with its plural form
      {"a", "first"},                                   // out of order
  };
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian);
    const fs::path file = root_ / "c.mo";
    std::ofstream(file, std::ios::binary) << CompiledCatalog(entries, big_endian);
    auto catalog = Catalog::Load(file.string());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->Find("溢出"), "Overflow");
    EXPECT_EQ(catalog->Find("a"), "first");
    EXPECT_EQ(catalog->Find("file"), "一个文件");  // the first form
    EXPECT_EQ(catalog->Find("files"), std::nullopt);
    EXPECT_EQ(catalog->Find(""), std::nullopt);  // the header is no message
    EXPECT_EQ(catalog->Find("溢"), std::nullopt);
  }
}

TEST_F(CatalogFilesTest, CatalogsCutShortOrOfAnotherFormAreNoCatalogs) {
  const std::string good = CompiledCatalog({{"key", "text"}});
  std::string no_nul = good;
  no_nul.back() = 'x';  // the last text is not ended
  std::string far_offset = good;
  far_offset[28 + 8 + 4] = '\x7f';  // the text table points past the end
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 20)},
      {"cut in the strings", good.substr(0, good.size() - 3)},
      {"a string without its NUL", no_nul},
      {"an offset past the end", far_offset},
      {"an unknown revision", CompiledCatalog({{"key", "text"}}, false, 2u << 16)},
  };
  for (const auto& c : cases) {
    const fs::path file = root_ / "bad.mo";
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(Catalog::Load(file.string()), nullptr) << c.what;
  }
  std::ofstream(root_ / "good.mo", std::ios::binary) << good;
  EXPECT_NE(Catalog::Load((root_ / "good.mo").string()), nullptr);
}

TEST(CatalogSearchPathTest, EnvironmentFirstThenTheBinarysOwnDataFolder) {
  const char* saved = std::getenv("ORVO_RESOURCE_DIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("ORVO_RESOURCE_DIR", "/opt/orvo/resources", 1);
  std::vector<std::string> dirs = CatalogSearchPath();
  ASSERT_GE(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], "/opt/orvo/resources/locale");
  // This test program is linked with the static libraries: the binary that holds the loader is
  // the program itself, and its data folder is found from where it is.
  const std::string own_dir = fs::canonical("/proc/self/exe").parent_path().string();
  EXPECT_TRUE(dirs[1].starts_with(own_dir + "/")) << dirs[1];
  EXPECT_TRUE(dirs[1].ends_with("/share/OrvoMWBPriority/locale")) << dirs[1];
  // No folder of the build tree is compiled in: an installed copy must not look there.
  for (const auto& dir : dirs) {
    EXPECT_NE(fs::path(dir).lexically_normal(),
              (fs::path(ORVO_TEST_RESOURCE_DIR) / "locale").lexically_normal());
  }
  ::setenv("ORVO_RESOURCE_DIR", "", 1);
  EXPECT_EQ(CatalogSearchPath().size(), dirs.size() - 1);
  ::unsetenv("ORVO_RESOURCE_DIR");
  EXPECT_EQ(CatalogSearchPath().size(), dirs.size() - 1);
  if (saved) ::setenv("ORVO_RESOURCE_DIR", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace orvo::resloader
