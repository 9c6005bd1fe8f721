// Tests that need other processes run this test binary again
// (/proc/self/exe) with a role: the child runs PrismolChild.Role, reads its
// role, objects suffix and argument from the environment, reports lines on
// a pipe and, when asked to hold, keeps its state until the parent lets it
// go or kills it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace prismol::testing {

inline constexpr const char* kRoleVariable = "PRISMOL_TEST_ROLE";
inline constexpr const char* kArgumentVariable = "PRISMOL_TEST_ARGUMENT";
inline constexpr const char* kReportFdVariable = "PRISMOL_TEST_REPORT_FD";
inline constexpr const char* kHoldFdVariable = "PRISMOL_TEST_HOLD_FD";

// A user account a child runs as (the parent must be allowed to switch).
struct Account {
  uid_t user;
  gid_t group;
};

class Child {
 public:
  Child(const std::string& role, const std::string& suffix, const std::string& argument = "",
        std::optional<Account> account = std::nullopt);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child reports (without the newline); empty when the
  // child ended or did not answer within the bound.
  std::string ReadLine();
  // Lets the child go on and end; its exit status (-1: not normally).
  int Finish();
  // Ends the child with SIGKILL and reaps it.
  void Kill();

 private:
  int pid_ = -1;
  int reportFd_ = -1;
  int holdFd_ = -1;
  std::string pending_;
};

// In the child: the report line and the hold until the parent's word.
void Report(const std::string& line);
void HoldUntilReleased();

std::vector<std::string> Words(const std::string& line);

}  // namespace prismol::testing
