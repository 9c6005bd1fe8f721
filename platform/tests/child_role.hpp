// A test case that only a child process runs.  A test that needs another
// process starts its own test binary again with a variable set and a filter
// naming the case; the case is registered only when that variable is set
// (and not empty), so the parent's list of tests never holds it, and in the
// child its assertions fail the run as in any other case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::testing {

class ChildRoleTest : public ::testing::Test {
 public:
  explicit ChildRoleTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// Registers suite.name running `body` when `variable` is set; whether it
// did.  Called in a namespace-scope initializer, like the cases of TEST.
inline bool RegisterChildRole(const char* suite, const char* name, const char* variable,
                              void (*body)(), const char* file, int line) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == 0) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          [body]() -> ::testing::Test* { return new ChildRoleTest(body); });
  return true;
}

}  // namespace platform::testing
