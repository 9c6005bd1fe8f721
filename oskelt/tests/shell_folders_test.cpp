/*
 * Tests the mapping of CSIDL folder numbers onto XDG folders. UserDirFromText parses
 * user-dirs.dirs text without running it. FolderFromCsidl is checked against a FolderEnvironment
 * laid out in a temporary folder, with and without the create and don't-verify flags.
 * CurrentFolderEnvironment is checked as it reads HOME and the XDG variables. The ShellFolders
 * fixture writes a user-dirs.dirs that renames the desktop folder and points pictures at an
 * absolute path outside home.
 */
#include "oskelt/shell_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

// kWindows is used below as a number that has no mapping.
constexpr std::uint32_t kDesktop = 0x0000, kPersonal = 0x0005, kMusic = 0x000D, kPictures = 0x0027,
                        kProfile = 0x0028, kAppData = 0x001A, kLocalAppData = 0x001C,
                        kInternetCache = 0x0020, kWindows = 0x0024;

TEST(UserDirs, ParsesTheFileWithoutRunningIt) {
  struct Case {
    const char* text;
    std::optional<std::string> documents;
  };
  // Only the quoted forms "$HOME/...", "$HOME" and an absolute path are accepted, with \"
  // unescaped, and a later line for the same name wins. Unquoted values, relative paths, command
  // substitutions and $HOMEX are rejected, not expanded.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
      {"# comment\n  XDG_DOCUMENTS_DIR = \"/srv/docs\"  \n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOCUMENTS_DIR=\"$(rm -rf x)\"\n", std::nullopt},  // another form: ignored
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/a\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserDirFromText(c.text, "XDG_DOCUMENTS_DIR", "/home/u"), c.documents) << c.text;
  }
}

class ShellFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // configHome lies inside home, so creating it also creates home. The data, cache and pictures
    // folders start out missing.
    environment_.home = home_ / "home";
    environment_.configHome = home_ / "home/.config";
    environment_.dataHome = home_ / "data";
    environment_.cacheHome = home_ / "cache";
    std::filesystem::create_directories(environment_.configHome);
    test::WriteFile(environment_.configHome + "/user-dirs.dirs",
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"" +
                        (home_ / "pictures") + "\"\n");
  }

  test::TestFolder home_;
  FolderEnvironment environment_;
};

TEST_F(ShellFolders, MapsTheTableOntoExistingFolders) {
  struct Case {
    std::uint32_t csidl;
    std::string path;
  };
  // Desktop and Pictures come from the file, Documents and Music from the defaults under home, and
  // the last three from the XDG homes.
  const Case cases[] = {
      {kDesktop, environment_.home + "/Schreibtisch"},
      {kPictures, home_ / "pictures"},
      {kPersonal, environment_.home + "/Documents"},  // default
      {kMusic, environment_.home + "/Music"},
      {kProfile, environment_.home},
      {kAppData, environment_.configHome},
      {kLocalAppData, environment_.dataHome},
      {kInternetCache, environment_.cacheHome},
  };
  // Missing folders give nothing, as the shell does without the create flag.
  for (const Case& c : cases) {
    // Profile and AppData are skipped because SetUp already created home and home/.config.
    if (c.csidl != kProfile && c.csidl != kAppData) {
      EXPECT_EQ(FolderFromCsidl(c.csidl, environment_), std::nullopt) << c.csidl;
    }
  }
  for (const Case& c : cases) std::filesystem::create_directories(c.path);
  for (const Case& c : cases) EXPECT_EQ(FolderFromCsidl(c.csidl, environment_), c.path) << c.csidl;
}

TEST_F(ShellFolders, FlagsCreateOrSkipTheCheck) {
  std::string documents = environment_.home + "/Documents";
  // kCsidlFlagDontVerify returns the path without checking or creating it. kCsidlFlagCreate makes
  // the folder with mode 0700, after which a plain lookup finds it.
  EXPECT_EQ(FolderFromCsidl(kPersonal | kCsidlFlagDontVerify, environment_), documents);
  EXPECT_FALSE(std::filesystem::exists(documents));
  EXPECT_EQ(FolderFromCsidl(kPersonal | kCsidlFlagCreate, environment_), documents);
  struct stat info {};
  ASSERT_EQ(stat(documents.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(FolderFromCsidl(kPersonal, environment_), documents);
  // Nested missing parents are made too.
  EXPECT_EQ(FolderFromCsidl(kPictures | kCsidlFlagCreate, environment_), home_ / "pictures");
  // A file in the way cannot become the folder.
  test::WriteFile(environment_.home + "/Music", "x");
  // A regular file named Music stands where the folder should be, so the create fails and nothing
  // is returned.
  EXPECT_EQ(FolderFromCsidl(kMusic | kCsidlFlagCreate, environment_), std::nullopt);
}

TEST_F(ShellFolders, UnknownNumbersGiveNothing) {
  // Adding the create flag does not make an unknown number valid.
  for (std::uint32_t csidl : {kWindows, 0x00FFu, 0x7FFFu, kWindows | kCsidlFlagCreate}) {
    EXPECT_EQ(FolderFromCsidl(csidl, environment_), std::nullopt) << csidl;
  }
}

TEST(ShellFolderEnvironment, FollowsTheXdgVariables) {
  // ScopedEnv restores each variable when the test ends.
  test::ScopedEnv home("HOME", "/home/someone");
  // An absolute XDG_CONFIG_HOME is used as given. A relative XDG_DATA_HOME is ignored just like
  // the unset XDG_CACHE_HOME, so both fall back to .local/share and .cache under HOME.
  test::ScopedEnv config("XDG_CONFIG_HOME", "/etc/cfg");
  test::ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  test::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  FolderEnvironment environment = CurrentFolderEnvironment();
  EXPECT_EQ(environment.home, "/home/someone");
  EXPECT_EQ(environment.configHome, "/etc/cfg");
  EXPECT_EQ(environment.dataHome, "/home/someone/.local/share");
  EXPECT_EQ(environment.cacheHome, "/home/someone/.cache");
}

}  // namespace
}  // namespace oskelt
