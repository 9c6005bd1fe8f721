// Runs under pam_wrapper (preloaded by the test's environment) with the
// services of tests/pam: pam_matrix checks passwords against its password
// file, and oskelt_expired's account step says that the password expired.
#include "oskelt/account_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

using namespace std::string_literals;

struct AccountCase {
  const char* service;
  const char* user;
  std::u16string password;
  std::int32_t result;
};

// Cases print as service and user; the password is left out of the output.
void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.service << '/' << c.user; }

class AccountCheck : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountCheck, AnswersByPam) {
  const AccountCase& c = GetParam();
  test::ScopedEnv service(std::string(kPamServiceSetting).c_str(), c.service);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::int32_t result =
      CheckAccount(c.user, SecretText::FromUtf16(c.password.data(), c.password.size()));
  std::string out =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, c.result);
  SecretText password = SecretText::FromUtf16(c.password.data(), c.password.size());
  if (password.CStr()[0] != '\0') {
    EXPECT_EQ(out.find(password.CStr()), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountCheck,
    ::testing::Values(
        AccountCase{"oskelt_test", "alice", u"right-horse-battery", kAccountValid},
        AccountCase{"oskelt_test", "alice", u"wrong", kAccountRefused},
        AccountCase{"oskelt_test", "alice", u"right-horse-batter", kAccountRefused},
        AccountCase{"oskelt_test", "alice", u"", kAccountRefused},
        // U+0000 inside: PAM would see only "right-horse-battery" and accept it
        AccountCase{"oskelt_test", "alice", u"right-horse-battery\0tail"s, kAccountRefused},
        AccountCase{"oskelt_test", "alice", u"right-horse-battery\0"s, kAccountRefused},
        AccountCase{"oskelt_test", "alice", u"\0right-horse-battery"s, kAccountRefused},
        AccountCase{"oskelt_test", "nobody-here", u"right-horse-battery", kAccountRefused},
        AccountCase{"oskelt_test", "", u"right-horse-battery", kAccountRefused},
        // bob belongs to the other service: pam_matrix's account step refuses him here
        AccountCase{"oskelt_test", "bob", u"b0b's pass w\u00F6rd", kAccountRefused},
        AccountCase{"oskelt_expired", "bob", u"b0b's pass w\u00F6rd", kAccountPasswordExpired},
        AccountCase{"oskelt_expired", "bob", u"b0b's pass word", kAccountRefused},
        AccountCase{"no_such_service", "alice", u"right-horse-battery", kAccountRefused}));

TEST(PamService, IsASettingWithADefault) {
  {
    test::ScopedEnv unset(std::string(kPamServiceSetting).c_str(), nullptr);
    EXPECT_EQ(PamServiceName(), "login");
  }
  test::ScopedEnv bad(std::string(kPamServiceSetting).c_str(), "../etc/x");
  EXPECT_EQ(PamServiceName(), "login");
}

TEST(SecretText, IsUtf8AndWipedWhenMovedOrCleared) {
  std::u16string text = u"p\u00E4\u20AC\U0001F600";
  SecretText secret = SecretText::FromUtf16(text.data(), text.size());
  EXPECT_EQ(std::string(secret.CStr()), "p\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  SecretText moved = std::move(secret);
  EXPECT_TRUE(secret.Empty());
  EXPECT_STREQ(secret.CStr(), "");
  EXPECT_EQ(moved.Size(), 10u);
  moved.Wipe();
  EXPECT_TRUE(moved.Empty());
  char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(std::string(SecretText::FromUtf16(lone, 3).CStr()),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace oskelt
