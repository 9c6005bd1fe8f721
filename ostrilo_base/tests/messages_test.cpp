/*
 * Tests OstriloBase's message conversion, abort test, debug-line copies and version queries
 * through its exported C functions. Entry owns parameter texts and yields TMessageEntry views.
 * Convert builds the pointer list, calls VectorToArrayMessage, copies the results out and frees
 * them. WriteTable and Load put a temporary table file in place through InitMessages. The loaded
 * table is process-wide and outlives each test, so the default-table test depends on running
 * before any test that loads a table.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/module.hpp"

namespace {

struct Entry {
  int type, code;
  std::vector<const wchar_t*> parameters;
  // The view points into parameters, so it is valid only while this Entry lives and its vector is
  // unchanged.
  TMessageEntry view() const {
    return {type, code, parameters.empty() ? nullptr : parameters.data(),
            static_cast<int>(parameters.size())};
  }
};

std::vector<std::pair<int, std::wstring>> Convert(const std::vector<Entry>& entries) {
  std::vector<TMessageEntry> views;
  for (const Entry& e : entries) views.push_back(e.view());
  std::vector<const TMessageEntry*> list;
  // Addresses are taken only after views is complete; taking them while pushing could leave
  // pointers into a reallocated vector.
  for (const TMessageEntry& v : views) list.push_back(&v);
  MessageText* texts = nullptr;
  int n = -1;
  VectorToArrayMessage(list.data(), static_cast<int>(list.size()), &texts, &n);
  std::vector<std::pair<int, std::wstring>> result;
  for (int i = 0; i < n; ++i) result.emplace_back(texts[i].type, texts[i].text);
  FreeMessages(&texts, n);
  EXPECT_EQ(texts, nullptr);
  return result;
}

std::string WriteTable(const std::string& content) {
  // mkstemp replaces the XXXXXX in place, so the template must be a writable array.
  char path[] = "/tmp/ostrilo_base_tableXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::FILE* file = fdopen(fd, "wb");
  std::fputs(content.c_str(), file);
  std::fclose(file);
  return path;
}

bool Load(const std::string& path) {
  // Widens byte by byte, which matches only for ASCII paths such as the temporary ones here.
  std::wstring wide(path.begin(), path.end());
  return InitMessages(wide.c_str());
}

TEST(MessageTable, DefaultTableHasATextForEveryCode) {
  std::vector<Entry> entries;
  for (int code = 10000; code <= 10012; ++code) entries.push_back({0, code, {}});
  for (int code = 20000; code <= 20017; ++code) entries.push_back({1, code, {}});
  entries.push_back({1, 30000, {L"boom"}});
  entries.push_back({1, 30001, {}});
  auto texts = Convert(entries);
  ASSERT_EQ(texts.size(), entries.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].first, entries[i].type);
    EXPECT_NE(texts[i].second.find_first_not_of(L"0123456789: "), std::wstring::npos)
        << entries[i].code;  // a real text, not the numeric fall-back
  }
  EXPECT_EQ(texts[texts.size() - 2].second, L"Internal error: boom");
}

TEST(MessageTable, LoadedTableFillsPlaceholdersWithoutFormatting) {
  std::string path = WriteTable(
      "# test table\n"
      "\n"
      "20013=Method {1} forbids {2}; {1} again, {3} empty, {11} stays, %s %n stays\r\n"
      "20015 = unknown method {1}\n");
  ASSERT_TRUE(Load(path));
  auto texts = Convert({{0, 20013, {L"DoDC", L"Exponential"}},
                        {1, 20015, {L"8"}},
                        {1, 20016, {}},
                        {1, 20009, {L"1", L"2"}}});
  ASSERT_EQ(texts.size(), 4u);
  // With two parameters {3} renders empty, {11} is not a placeholder, printf-style % sequences are
  // not interpreted, and the CR of the CRLF line end is dropped.
  EXPECT_EQ(texts[0].second,
            L"Method DoDC forbids Exponential; DoDC again,  empty, {11} stays, %s %n stays");
  EXPECT_EQ(texts[0].first, 0);
  // The leading space stays because only the code, not the text, is trimmed around '='.
  EXPECT_EQ(texts[1].second, L" unknown method 8");
  EXPECT_EQ(texts[2].second, L"20016");  // missing from the table
  EXPECT_EQ(texts[3].second, L"20009: 1; 2");

  // A file of another form, or none, keeps the loaded table.
  std::string bad = WriteTable("20015=fine\nnot a message line\n");
  EXPECT_FALSE(Load(bad));
  EXPECT_FALSE(Load("/nonexistent/messages.txt"));
  EXPECT_FALSE(InitMessages(nullptr));
  // The failed loads above kept the table from path, so 20015 still renders from it.
  EXPECT_EQ(Convert({{1, 20015, {L"8"}}})[0].second, L" unknown method 8");
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

TEST(MessageTable, LoadingWhileOtherThreadsConvert) {
  std::string a = WriteTable("20016=A\n");
  std::string b = WriteTable("20016=B\n");
  // One of the two tables is in place before the readers start, so each
  // conversion sees one whole table: exactly "A" or "B", never a mix.
  ASSERT_TRUE(Load(a));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        auto text = Convert({{1, 20016, {}}})[0].second;
        EXPECT_TRUE(text == L"A" || text == L"B");
      }
    });
  // Alternates loads of the two files while the readers run; each load replaces the whole table
  // under the lock.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Load(i % 2 ? a : b));
  for (auto& t : threads) t.join();
  std::remove(a.c_str());
  std::remove(b.c_str());
}

TEST(Aborted, TypeOneOr20013) {
  const struct {
    std::vector<std::pair<int, int>> messages;  // type, code
    int aborted;
  } cases[] = {{{}, 0},
               {{{0, 10005}}, 0},
               {{{0, 10005}, {1, 20016}}, 1},
               {{{0, 20013}}, 1},
               {{{1, 30000}}, 1}};
  for (const auto& c : cases) {
    std::vector<TMessageEntry> views;
    // Entries without parameters; HasAborted reads only type and code.
    for (auto [type, code] : c.messages) views.push_back({type, code, nullptr, 0});
    std::vector<const TMessageEntry*> list;
    for (auto& v : views) list.push_back(&v);
    EXPECT_EQ(HasAborted(list.data(), static_cast<int>(list.size())), c.aborted);
  }
}

TEST(DebugArray, CopiesInOrder) {
  const wchar_t* lines[] = {L"first", L"", L"third"};
  wchar_t** copies = nullptr;
  int n = 0;
  VectorToArray(lines, 3, &copies, &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(copies[0], L"first");
  EXPECT_STREQ(copies[2], L"third");
  EXPECT_NE(copies[0], lines[0]);
  FreeDebugMessages(&copies, n);
  EXPECT_EQ(copies, nullptr);
  // copies was set to null by the first call, so this call returns at once.
  FreeDebugMessages(&copies, n);  // harmless a second time
  VectorToArray(lines, 0, &copies, &n);
  EXPECT_EQ(copies, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(Versions, OwnModuleAndAnyModule) {
  int major = -1, minor = -1, build = -1, bug = -1;
  GetDllVersionInfo(&major, &minor, &build, &bug);
  EXPECT_GE(major, 1);
  int v[4];
  // A null module answers 0 and writes zeros into v.
  EXPECT_EQ(GetModulVersion(nullptr, v), 0);
  EXPECT_EQ(v[0], 0);
  // The module holding InitMessages is OstriloBase, so its version must match GetDllVersionInfo's.
  auto handle = platform::ModuleOf(reinterpret_cast<const void*>(&InitMessages));
  ASSERT_EQ(GetModulVersion(handle, v), 1);
  EXPECT_EQ(v[0], major);
  EXPECT_EQ(v[3], bug);
  EXPECT_NE(platform::ModulePath(handle).find("libOstriloBase.so"), std::string::npos);
  int viaVersion[4] = {-1, -1, -1, -1};
  // Found through the OSTRILOBASE_1 symbol version, so it must report the same major version.
  ostrilo_base::BaseDllVersionInfo(&viaVersion[0], &viaVersion[1], &viaVersion[2], &viaVersion[3]);
  EXPECT_EQ(viaVersion[0], major);
}

}  // namespace
