// The parts of the JNI toolkit that need no JVM: bounded device texts and
// the guard that keeps C++ exceptions out of native methods.
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_text.hpp"

namespace {

struct BytesCase {
  const char* name;
  std::string bytes;  // may hold zeros
  std::wstring text;
};

// Test names and failure messages show the case by its name.
void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class JniBoundedBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(JniBoundedBytes, TextEndsAtTheFirstZeroOrAtTheBufferEnd) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(platform::BoundedBytesToWide(std::span<const char>(c.bytes.data(), c.bytes.size())),
            c.text);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    DeviceTexts, JniBoundedBytes,
    ::testing::Values(BytesCase{"ZeroInside", "SN12\0xy"s, L"SN12"},
                      BytesCase{"NoZero", "SN123"s, L"SN123"}, BytesCase{"ZeroFirst", "\0SN"s, L""},
                      BytesCase{"Empty", ""s, L""},
                      BytesCase{"Utf8",
                                "Pr\xC3\xBC"
                                "f"s,
                                L"Pr\u00fcf"},
                      BytesCase{"IllFormedByte",
                                "A\xFF"
                                "B\0"s,
                                L"A\uFFFDB"},
                      BytesCase{"CutCharacter", "A\xC3"s, L"A\uFFFD"},
                      BytesCase{"OutsideTheBmp", "\xF0\x9F\x98\x80\0"s, L"\U0001F600"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

TEST(JniBoundedBytes, ReadsNothingBeyondTheBuffer) {
  // Only the first three bytes belong to the buffer; the rest would be
  // read by a text routine that looks for a zero.
  const char memory[] = {'S', 'N', '1', 'X', 'Y', '\0'};
  EXPECT_EQ(platform::BoundedBytesToWide(std::span<const char>(memory, 3)), L"SN1");
}

TEST(JniGuarded, AnswersTheBodysValueOrTheFallback) {
  using platform::jni::Guarded;
  EXPECT_EQ(Guarded(-1, [] { return 7; }), 7);
  EXPECT_EQ(Guarded(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(Guarded(-1, []() -> int { throw platform::jni::JavaExceptionPending{}; }), -1);
  EXPECT_EQ(Guarded(-1, []() -> int { throw 42; }), -1);

  bool ran = false;
  Guarded([&] {
    ran = true;
    throw std::runtime_error("stops here");
  });
  EXPECT_TRUE(ran);
}

}  // namespace
