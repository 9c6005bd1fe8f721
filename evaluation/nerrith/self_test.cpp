// The calibration self test (see self_test.hpp).
#include "evaluation/nerrith/self_test.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "evaluation/nerrith/nerrith_fit.hpp"

namespace nerrith {

// The start slope is 59.16 / z, so z = -1 starts at -59.16 mV and z = 2 at 29.58 mV. Array entries
// past a case's point count are zero. The direct calibrations have all-zero volumes.
const SelfTestCase kSelfTestCases[kSelfTestCaseCount] = {
    {"stdsub",
     kStandardSubtraction,
     4,
     2,
     {-153.0f, -162.3f, -171.3f, -224.6f},
     {0.0f, 0.1f, 0.1f, 0.1f},
     {20.0f, 0.532f, 0.278f, 0.145f}},
    {"stdsub",
     kStandardSubtraction,
     4,
     2,
     {-153.8f, -158.7f, -163.9f, -169.7f},
     {0.0f, 0.1f, 0.1f, 0.1f},
     {20.0f, 0.38f, 0.253f, 0.17f}},
    {"cal",
     kDirectCalibration,
     4,
     -1,
     {19.1f, -0.7f, -20.5f, -40.4f},
     {49.998f, 107.709f, 232.104f, 499.964f},
     {}},
    {"cal",
     kDirectCalibration,
     5,
     -1,
     {-58.8f, 1.1f, 61.2f, 121.2f, 201.2f},
     {0.1f, 0.01f, 0.001f, 0.0001f, 0.000003f},
     {}},
    {"cal",
     kDirectCalibration,
     5,
     -1,
     {11.1f, 21.1f, 31.1f, 41.2f, 51.2f},
     {0.05f, 0.0334f, 0.0224f, 0.015f, 0.00999f},
     {}},
    {"stdadd",
     kStandardAddition,
     5,
     -1,
     {336.6f, 326.5f, 313.9f, 299.7f, 285.2f},
     {0.0f, 0.005f, 0.005f, 0.005f, 0.005f},
     {100.0f, 1.0f, 2.0f, 4.0f, 8.0f}},
    {"stdsub",
     kStandardSubtraction,
     5,
     1,
     {-77.5f, -85.8f, -94.5f, -104.4f, -116.4f},
     {0.0f, 0.001f, 0.001f, 0.001f, 0.001f},
     {100.0f, 16.0f, 16.0f, 16.0f, 16.0f}},
    {"smpladd",
     kSampleAddition,
     5,
     1,
     {-80.0f, -62.2f, -44.6f, -27.6f, -11.4f},
     {0.001f, 0.0f, 0.0f, 0.0f, 0.0f},
     {100.0f, 1.0f, 2.0f, 4.0f, 8.0f}},
    {"smplsub",
     kSampleSubtraction,
     5,
     1,
     {-18.3f, -32.5f, -43.4f, -50.1f, -55.8f},
     {0.01f, 0.0f, 0.0f, 0.0f, 0.0f},
     {100.0f, 4.0f, 2.0f, 1.0f, 0.5f}},
};

namespace {

// One output line, built without the process locale.
class Line {
 public:
  void Text(const char* s) { Append(s, std::strlen(s)); }
  void Character(char c) { Append(&c, 1); }
  // Put advances the length only when the conversion succeeded, so a number that does not fit in
  // the rest of the buffer is left out rather than cut off.
  void Integer(int value) { Put(std::to_chars(Cursor(), End(), value)); }
  void Fixed(double value, int precision) {
    Put(std::to_chars(Cursor(), End(), value, std::chars_format::fixed, precision));
  }
  void Scientific(double value, int precision) {
    Put(std::to_chars(Cursor(), End(), value, std::chars_format::scientific, precision));
  }
  void Print() const { std::fwrite(buffer_, 1, length_, stdout); }

 private:
  char* Cursor() { return buffer_ + length_; }
  char* End() { return buffer_ + sizeof buffer_; }
  void Put(std::to_chars_result result) {
    if (result.ec == std::errc()) length_ = static_cast<std::size_t>(result.ptr - buffer_);
  }
  void Append(const char* s, std::size_t count) {
    // Text beyond the buffer's free room is cut off, so the length never passes the buffer's size.
    if (count > sizeof buffer_ - length_) count = sizeof buffer_ - length_;
    std::memcpy(Cursor(), s, count);
    length_ += count;
  }

  // Wide enough for the longest fixed-notation double (about 330 digits).
  char buffer_[1024];
  std::size_t length_ = 0;
};

// The whole state is reset first, so no fitted slope, term or quality from an earlier fit carries
// over. All ten entries of each array are copied, but n limits the fit to the first k.
void LoadCase(State& s, const SelfTestCase& c, int k) {
  s = State{};
  s.mode = c.mode;
  s.n = static_cast<uint16_t>(k);
  s.slope = 59.16 / c.z;
  s.e0 = 0;
  for (int i = 0; i < kSelfTestMaxPoints; ++i) {
    s.potential[i] = c.potential[i];
    s.concentration[i] = c.concentration[i];
    s.volume[i] = c.volume[i];
  }
}

void AddNoise(State& s, int k) {
  // rand() % 20 - 10 ranges over -10 to 9, so each potential moves by -5.0 to +4.5 mV in
  // half-millivolt steps.
  for (int i = 0; i < k; ++i) s.potential[i] += static_cast<float>(std::rand() % 20 - 10) * 0.5f;
}

void PrintFit(const State& s, int succeeded) {
  Line line;
  // A leading '*' flags a failed fit, and a blank keeps the columns of good fits aligned.
  line.Character(succeeded ? ' ' : '*');
  line.Character('[');
  line.Integer(s.n);
  line.Text("] slope: ");
  line.Fixed(s.slope, 1);
  line.Text(" e0: ");
  line.Fixed(s.e0, 1);
  line.Text(" cblank: ");
  line.Scientific(s.cblank, 2);
  line.Text(" quali: ");
  line.Scientific(s.quality, 2);
  line.Character('\n');
  line.Print();
}

}  // namespace

// Each case is fitted with its first 2, 3, ... points, each count twice, so a case of 5 points
// prints 8 fit lines under its heading.
void RunSelfTest() noexcept {
  for (const SelfTestCase& c : kSelfTestCases) {
    Line heading;
    heading.Text("Mode: ");
    heading.Text(c.name);
    heading.Text(" Points: ");
    heading.Integer(c.points);
    heading.Character('\n');
    heading.Print();
    for (int k = 2; k <= c.points; ++k)
      for (bool noisy : {false, true}) {
        // Each fit gets a fresh state, because Evaluate leaves its fitted slope in the state and a
        // second evaluation would start from that slope instead of 59.16 / z.
        State s;
        LoadCase(s, c, k);
        if (noisy) AddNoise(s, k);
        int succeeded = Evaluate(s);
        PrintFit(s, succeeded);
      }
  }
  // The lines are written with fwrite to stdout; flushing at the end makes the whole report appear
  // before the function returns.
  std::fflush(stdout);
}

}  // namespace nerrith
