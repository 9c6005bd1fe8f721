#include "oskelt/help_pages.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "oskelt/file_text.hpp"
#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

namespace fs = std::filesystem;

// The stand-in xdg-open records here; a bounded wait for it to finish.
std::string AwaitRecord(const std::string& record) {
  // 2000 tries of 5 ms bound the wait to about ten seconds; the read happens after the bound
  // either way, so a missing record fails the comparison instead of hanging the test.
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ReadTextFile(record);
}

class HelpPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected folders and URIs are all built from folder_, so it holds the resolved path that the
    // functions under test produce, even when the temporary root lies behind a symlink.
    folder_ = (fs::canonical(root_.Path()) / "manual").string();
    test::WriteFile(folder_ + "/intro.htm", "<html></html>");
    test::WriteFile(folder_ + "/a b$(x);&'.htm", "<html></html>");
    test::WriteFile(folder_ + "/sub/page.htm", "<html></html>");
    test::WriteFile(root_ / "secret.htm", "outside");
    // link.htm sits inside the folder but points at secret.htm outside it; PagesMustLieInTheFolder
    // and the notice cases expect it to be refused, so pages are judged by where they lead.
    fs::create_symlink(root_ / "secret.htm", folder_ + "/link.htm");
    // The map holds a comment line, an entry with spaces around key and value (20), one that
    // leaves the folder (30) and one naming a missing page (40); only 10 and 20 may open.
    test::WriteFile(
        folder_ + "/topics.map",
        "# topic numbers\n10=intro.htm\n 20 = sub/page.htm \n30=../secret.htm\n40=missing.htm\n");
  }

  test::TestFolder root_;
  std::string folder_;
};

TEST_F(HelpPages, TheHelpFileNamesAFolder) {
  // A name ending in .chm gives the folder beside it with the extension dropped; an existing file,
  // a missing path or an empty name gives no folder.
  EXPECT_EQ(HelpFolder(folder_ + ".chm"), folder_);  // extension dropped
  EXPECT_EQ(HelpFolder(folder_), folder_);           // the folder itself
  EXPECT_EQ(HelpFolder(folder_ + "/intro.htm"), std::nullopt);
  EXPECT_EQ(HelpFolder(root_ / "nothing.chm"), std::nullopt);
  EXPECT_EQ(HelpFolder(""), std::nullopt);
}

TEST_F(HelpPages, PagesMustLieInTheFolder) {
  struct Case {
    const char* page;
    bool found;
  };
  // Paths pass or fail by where they resolve: "sub/../intro.htm" and "../manual/intro.htm" end
  // inside and are found, while a folder ("sub"), an empty name or an absolute path outside are
  // not pages.
  const Case cases[] = {
      {"intro.htm", true},
      {"sub/page.htm", true},
      {"sub/../intro.htm", true},
      {"../secret.htm", false},
      {"link.htm", false},
      {"missing.htm", false},
      {"sub", false},
      {"", false},
      {"/etc/passwd", false},
      {"../manual/intro.htm", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageInFolder(folder_, c.page).has_value(), c.found) << c.page;
  }
}

TEST_F(HelpPages, MapFileLinesNameThePages) {
  std::string map = ReadTextFile(folder_ + "/topics.map");
  EXPECT_EQ(MappedPage(map, 10), "intro.htm");
  EXPECT_EQ(MappedPage(map, 20), "sub/page.htm");
  EXPECT_EQ(MappedPage(map, 1), std::nullopt);
  // Keys must be the whole number: "x" is no number, "10x" is not 10, and "10=" names no page, so
  // none of the three lines answers topic 10.
  EXPECT_EQ(MappedPage("x=intro.htm\n10x=intro.htm\n10=\n", 10), std::nullopt);
}

TEST(FileUri, EncodesWhatAUriCannotHold) {
  EXPECT_EQ(FileUri("/a/b.htm"), "file:///a/b.htm");
  EXPECT_EQ(FileUri("/a b/%#?\"<>`|\\.htm"), "file:///a%20b/%25%23%3F%22%3C%3E%60%7C%5C.htm");
  // Shell characters such as $ ( ) ; & ' * stay as they are in the URI.
  EXPECT_EQ(FileUri("/$(x);&'*.htm"), "file:///$(x);&'*.htm");
  // Non-ASCII text is escaped byte by byte: the two UTF-8 bytes of é become %C3%A9.
  EXPECT_EQ(FileUri("/\xC3\xA9"), "file:///%C3%A9");
}

class HelpOpening : public HelpPages {
 protected:
  std::string record_ = root_ / "opened";
  // Members are set up in declaration order after the HelpPages base, so record_ can use root_;
  // the tools folder comes first so its xdg-open is found before any other.
  test::ScopedEnv path_{"PATH",
                        (std::string(OSKELT_TEST_TOOLS) + ":" + std::getenv("PATH")).c_str()};
  test::ScopedEnv recordEnv_{"OSKELT_TEST_OPEN_RECORD", record_.c_str()};
};

TEST_F(HelpOpening, OpensOneFileUriPerTopic) {
  struct Case {
    bool byNumber;
    std::int64_t number;
    const char* topic;
    std::string uri;
  };
  const std::vector<Case> cases = {
      {false, 0, "intro", "file://" + folder_ + "/intro.htm"},
      {false, 0, "a b$(x);&'", "file://" + folder_ + "/a%20b$(x);&'.htm"},  // shell characters kept
      {true, 20, nullptr, "file://" + folder_ + "/sub/page.htm"},
  };
  for (const Case& c : cases) {
    fs::remove(record_);
    bool shown = c.byNumber ? ShowHelpContext(folder_ + ".chm", c.number)
                            : ShowHelpTopic(folder_ + ".chm", c.topic);
    EXPECT_TRUE(shown);
    // The record must read 1 and then the URI, so each request gives the opener exactly one
    // argument, with the shell characters still unescaped.
    EXPECT_EQ(AwaitRecord(record_), "1\n" + c.uri + "\n");
  }
}

TEST_F(HelpOpening, MissingOrOutsideTopicsGiveTheNotice) {
  struct Case {
    bool byNumber;
    std::int64_t number;
    const char* topic;
    const char* notice;
  };
  const Case cases[] = {
      {false, 0, "../secret", "Oskelt: Help: Help topic ../secret.htm not found!\n"},
      {false, 0, "nothing", "Oskelt: Help: Help topic nothing.htm not found!\n"},
      {false, 0, "link", "Oskelt: Help: Help topic link.htm not found!\n"},
      {true, 30, nullptr, "Oskelt: Help: Help topic 30 not found!\n"},
      {true, 40, nullptr, "Oskelt: Help: Help topic 40 not found!\n"},
      {true, 99, nullptr, "Oskelt: Help: Help topic 99 not found!\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    bool shown = c.byNumber ? ShowHelpContext(folder_ + ".chm", c.number)
                            : ShowHelpTopic(folder_ + ".chm", c.topic);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_FALSE(shown);
  }
  // Checked once after all cases: none of the refused topics started the opener.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(HelpPages, NoBrowserMeansNotShown) {
  // PATH names only a folder that does not exist, so no opener can be found and OpenInBrowser must
  // report false.
  test::ScopedEnv path("PATH", (root_ / "empty-path").c_str());
  EXPECT_FALSE(OpenInBrowser("file:///x"));
}

}  // namespace
}  // namespace oskelt
