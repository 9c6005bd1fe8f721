#include "oskelt/named_mutex.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
  for (std::int32_t id : {0, -1, 3, 1 << 30, STDOUT_FILENO})
    EXPECT_FALSE(ReleaseNamedMutex(id)) << id;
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

// A child process that takes `name` (with XDG_RUNTIME_DIR set to `runtime`
// unless that is null) and holds it until it is killed; `took` tells whether
// it took the name (and, with `folder`, found that folder).
pid_t StartHolder(const std::string& name, const char* runtime, const std::string* folder,
                  bool& took) {
  took = false;
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);
    bool ok = (folder == nullptr || MutexFolder() == *folder) && CreateNamedMutex(name) != kNoMutex;
    char answer = ok ? '1' : '0';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  if (child > 0 && read(ready[0], &answer, 1) == 1) took = answer == '1';
  close(ready[0]);
  return child;
}

bool StopHolder(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  return waitpid(child, &status, 0) == child;
}

TEST_F(NamedMutex, HeldByAnotherProcessUntilItDies) {
  bool took = false;
  pid_t child = StartHolder("Shared", nullptr, nullptr, took);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(took);
  EXPECT_EQ(CreateNamedMutex("Shared"), kNoMutex);
  ASSERT_TRUE(StopHolder(child));
  std::int32_t id = CreateNamedMutex("Shared");
  EXPECT_NE(id, kNoMutex);
  EXPECT_TRUE(ReleaseNamedMutex(id));
}

bool IsPrivate(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

TEST(NamedMutexFolder, RefusesAFolderOfOthers) {
  test::TestFolder runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  std::filesystem::create_directory(runtime.Path() / "oskelt-mutex");
  std::filesystem::permissions(runtime.Path() / "oskelt-mutex", std::filesystem::perms::all);
  // Open to everybody: not ours to trust, so the session's folder is found
  // as without the variable, and never in the shared /tmp.
  std::string folder = MutexFolder();
  EXPECT_NE(std::filesystem::path(folder).parent_path(), runtime.Path());
  {
    test::ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(folder, MutexFolder());
  }
  EXPECT_NE(folder.rfind("/tmp/", 0), 0u) << folder;
  EXPECT_TRUE(IsPrivate(folder)) << folder;
}

// The choice among the runtime variable, the user's /run/user folder and the
// home folder: the first that is a private folder of the user (with an
// oskelt-mutex of ours inside, or none yet) wins.
TEST(NamedMutexFolder, TheFirstPrivatePlaceWins) {
  test::TestFolder root;
  namespace fs = std::filesystem;
  const fs::path base = root.Path();
  for (const char* name :
       {"private", "private2", "private3", "open", "taken", "home", "home-taken"})
    fs::create_directory(base / name);
  for (const char* name : {"private", "private2", "private3", "taken"})
    fs::permissions(base / name, fs::perms::owner_all);
  fs::permissions(base / "open", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::create_directory_symlink(base / "private3", base / "link");
  fs::create_directory(base / "taken" / "oskelt-mutex");
  fs::permissions(base / "taken" / "oskelt-mutex", fs::perms::all);
  fs::create_directory(base / "home-taken" / ".oskelt-runtime");
  fs::permissions(base / "home-taken" / ".oskelt-runtime", fs::perms::all);

  struct Case {
    const char* runtime;  // null: unset; else relative to the root unless it starts with '/'
    const char* userRuntime;
    const char* home;
    const char* folder;  // relative to the root; empty: none
  };
  const Case cases[] = {
      {"private", "private2", "home", "private/oskelt-mutex"},
      {nullptr, "private2", "home", "private2/oskelt-mutex"},
      {"", "private2", "home", "private2/oskelt-mutex"},
      {"=relative", "private2", "home", "private2/oskelt-mutex"},
      {"open", "private2", "home", "private2/oskelt-mutex"},
      {"link", "private2", "home", "private2/oskelt-mutex"},
      {"missing", "private2", "home", "private2/oskelt-mutex"},
      {"taken", "private2", "home", "private2/oskelt-mutex"},
      {nullptr, "open", "home", "home/.oskelt-runtime/oskelt-mutex"},
      {nullptr, "link", "home", "home/.oskelt-runtime/oskelt-mutex"},
      {nullptr, "missing", "home", "home/.oskelt-runtime/oskelt-mutex"},
      {nullptr, "taken", "home", "home/.oskelt-runtime/oskelt-mutex"},
      {nullptr, "", "home", "home/.oskelt-runtime/oskelt-mutex"},
      {nullptr, "missing", "home-taken", ""},
      {nullptr, "missing", "missing-home", ""},
      {nullptr, "missing", "", ""},
      {nullptr, "missing", "=relative", ""},
  };
  // "" stays empty; "=x" is the relative path x; anything else lies in the root.
  auto place = [&](const char* p) -> std::string {
    if (p[0] == 0) return "";
    if (p[0] == '=') return p + 1;
    return (base / p).string();
  };
  for (const Case& c : cases) {
    std::string runtime = c.runtime != nullptr ? place(c.runtime) : "";
    std::string folder = MutexFolderAmong(c.runtime != nullptr ? runtime.c_str() : nullptr,
                                          place(c.userRuntime), place(c.home));
    const std::string what =
        std::string(c.runtime ? c.runtime : "(unset)") + ", " + c.userRuntime + ", " + c.home;
    EXPECT_EQ(folder, c.folder[0] == 0 ? "" : (base / c.folder).string()) << what;
    EXPECT_TRUE(folder.empty() || IsPrivate(folder)) << what;
  }
  EXPECT_FALSE(fs::exists(base / "private3" / "oskelt-mutex"));  // nothing behind the symlink
  EXPECT_FALSE(fs::exists(base / "missing"));
}

// A process of the session whose environment lost XDG_RUNTIME_DIR (a cron
// job, sudo -u) finds the folder that the variable names in the others: a
// name held there by one is not taken again by the other.
TEST(NamedMutexFolder, AProcessWithoutTheVariableMeetsTheHolderOfItsSession) {
  test::ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
  const std::string folder = MutexFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.rfind("/tmp/", 0), 0u) << folder;
  const std::string runtime = std::filesystem::path(folder).parent_path().string();
  const std::string name = "SessionCheck-" + std::to_string(getpid());

  bool took = false;
  pid_t child = StartHolder(name, runtime.c_str(), &folder, took);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(took);
  EXPECT_EQ(CreateNamedMutex(name), kNoMutex);
  ASSERT_TRUE(StopHolder(child));
  std::int32_t id = CreateNamedMutex(name);
  EXPECT_NE(id, kNoMutex);
  EXPECT_TRUE(ReleaseNamedMutex(id));
  std::filesystem::remove(std::filesystem::path(folder) / MutexFileName(name));
}

}  // namespace
}  // namespace oskelt
