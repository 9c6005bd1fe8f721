#include "oskelt/named_mutex.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

class NamedMutex : public ::testing::Test {
 protected:
  test::TestFolder runtime_;
  test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.Path().c_str()};
};

TEST_F(NamedMutex, OneHolderAtATime) {
  std::int32_t first = CreateNamedMutex("AppInstance");
  EXPECT_NE(first, kNoMutex);
  EXPECT_EQ(CreateNamedMutex("AppInstance"), kNoMutex);
  EXPECT_EQ(CreateNamedMutex("Local\\AppInstance"), kNoMutex);  // the same marker
  std::int32_t other = CreateNamedMutex("OtherApp");
  EXPECT_NE(other, kNoMutex);
  EXPECT_TRUE(ReleaseNamedMutex(first));
  EXPECT_FALSE(ReleaseNamedMutex(first));  // released already
  std::int32_t again = CreateNamedMutex("AppInstance");
  EXPECT_NE(again, kNoMutex);
  EXPECT_TRUE(ReleaseNamedMutex(again));
  EXPECT_TRUE(ReleaseNamedMutex(other));
}

TEST_F(NamedMutex, OnlyIdsOfTheTableAreReleased) {
  for (std::int32_t id : {0, -1, 3, 1 << 30, STDOUT_FILENO}) EXPECT_FALSE(ReleaseNamedMutex(id)) << id;
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);  // nothing else was closed
}

TEST_F(NamedMutex, EmptyNameIsAnUnnamedMarker) {
  std::int32_t a = CreateNamedMutex("");
  std::int32_t b = CreateNamedMutex("");
  EXPECT_NE(a, kNoMutex);
  EXPECT_NE(b, kNoMutex);
  EXPECT_NE(a, b);
  EXPECT_TRUE(ReleaseNamedMutex(a));
  EXPECT_TRUE(ReleaseNamedMutex(b));
}

TEST_F(NamedMutex, NamesStayInTheFolder) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"../escape", "%2E%2E%2Fescape"},
      {"..", "%2E%2E"},
      {"a/b", "a%2Fb"},
      {"Global\\x", "Global%5Cx"},
      {"Local\\", ""},
      {"Spektrometer List", "Spektrometer%20List"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(MutexFileName(c.name), c.file) << c.name;

  for (const char* name : {"../escape", "a/b", "..", "Global\\..\\x"}) {
    std::int32_t id = CreateNamedMutex(name);
    EXPECT_NE(id, kNoMutex) << name;
    EXPECT_TRUE(ReleaseNamedMutex(id));
  }
  std::string folder = MutexFolder();
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), runtime_.Path());
  for (const auto& entry : std::filesystem::directory_iterator(runtime_.Path())) {
    EXPECT_EQ(entry.path().string(), folder);  // nothing beside the folder
  }
  EXPECT_FALSE(std::filesystem::exists(runtime_.Path().parent_path() / "escape"));
}

TEST_F(NamedMutex, HeldByAnotherProcessUntilItDies) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char ok = CreateNamedMutex("Shared") != kNoMutex ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, '1');
  EXPECT_EQ(CreateNamedMutex("Shared"), kNoMutex);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::int32_t id = CreateNamedMutex("Shared");
  EXPECT_NE(id, kNoMutex);
  EXPECT_TRUE(ReleaseNamedMutex(id));
}

TEST(NamedMutexFolder, RefusesAFolderOfOthers) {
  test::TestFolder runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  std::filesystem::create_directory(runtime.Path() / "oskelt-mutex");
  std::filesystem::permissions(runtime.Path() / "oskelt-mutex", std::filesystem::perms::all);
  // Open to everybody: not ours to trust, so the fallback folder under /tmp is used.
  std::string folder = MutexFolder();
  EXPECT_EQ(folder, "/tmp/oskelt-mutex-" + std::to_string(geteuid()));
}

}  // namespace
}  // namespace oskelt
