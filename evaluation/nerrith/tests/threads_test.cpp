// The JNI methods of libNerrith called as a host's threads call them: four
// threads at once on the one process-wide evaluation.  The calls of
// different threads interleave on one calibration, but none can corrupt
// memory (the sanitizer trees run this) and each call answers as it would
// alone.
#include <jni.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

extern "C" {
void Java_korv_common_evaluation_Nerrith_initNr(JNIEnv*, jclass, jint mode);
void Java_korv_common_evaluation_Nerrith_setData(JNIEnv*, jclass, jdouble potential,
                                                 jdouble concentration, jdouble volume);
void Java_korv_common_evaluation_Nerrith_setStartSlope(JNIEnv*, jclass, jdouble slope);
jint Java_korv_common_evaluation_Nerrith_evaluate(JNIEnv*, jclass);
jdouble Java_korv_common_evaluation_Nerrith_getSlope(JNIEnv*, jclass);
jdouble Java_korv_common_evaluation_Nerrith_getE0(JNIEnv*, jclass);
jdouble Java_korv_common_evaluation_Nerrith_getCblank(JNIEnv*, jclass);
jdouble Java_korv_common_evaluation_Nerrith_getFqs(JNIEnv*, jclass);
void Java_korv_common_evaluation_Nerrith_release(JNIEnv*, jclass);
}

namespace {

void InitNr(int mode) { Java_korv_common_evaluation_Nerrith_initNr(nullptr, nullptr, mode); }
void SetData(double u, double c, double v) {
  Java_korv_common_evaluation_Nerrith_setData(nullptr, nullptr, u, c, v);
}
void SetStartSlope(double s) {
  Java_korv_common_evaluation_Nerrith_setStartSlope(nullptr, nullptr, s);
}
int EvaluateNr() { return Java_korv_common_evaluation_Nerrith_evaluate(nullptr, nullptr); }
double Slope() { return Java_korv_common_evaluation_Nerrith_getSlope(nullptr, nullptr); }
double E0() { return Java_korv_common_evaluation_Nerrith_getE0(nullptr, nullptr); }
double Cblank() { return Java_korv_common_evaluation_Nerrith_getCblank(nullptr, nullptr); }
double Fqs() { return Java_korv_common_evaluation_Nerrith_getFqs(nullptr, nullptr); }
void Release() { Java_korv_common_evaluation_Nerrith_release(nullptr, nullptr); }

struct Point {
  double potential, concentration, volume;
};

// A standard subtraction (refined) and a direct calibration (searched).
const Point kSubtraction[] = {{-77.5, 0, 100},
                              {-85.8, 0.001, 16},
                              {-94.5, 0.001, 16},
                              {-104.4, 0.001, 16},
                              {-116.4, 0.001, 16}};
const Point kDirect[] = {
    {-58.8, 0.1, 0}, {1.1, 0.01, 0}, {61.2, 0.001, 0}, {121.2, 0.0001, 0}, {201.2, 0.000003, 0}};

// Every call of a whole calibration, and some of a second one begun while
// the first may still be read by another thread.
void Calibrate(int round) {
  bool direct = round % 2 == 0;
  InitNr(direct ? 0 : 3);
  for (const Point& p : direct ? kDirect : kSubtraction)
    SetData(p.potential, p.concentration, p.volume);
  SetStartSlope(59.16);
  int result = EvaluateNr();
  EXPECT_TRUE(result == 0 || result == 1);
  double values[] = {Slope(), E0(), Cblank(), Fqs()};
  for (double v : values) EXPECT_FALSE(std::isinf(v));
  if (round % 3 == 0) Release();
}

TEST(Threads, FourThreadsOfCallsOnTheOneEvaluation) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int round = 0; round < 1500; ++round) Calibrate(round);
    });
  for (std::thread& t : threads) t.join();
  Release();
}

// Calls from different threads act on one calibration: points added by a
// second thread count in the first thread's evaluation.
TEST(Threads, CallsOfDifferentThreadsShareOneCalibration) {
  InitNr(0);
  SetData(kDirect[0].potential, kDirect[0].concentration, 0);
  std::thread([] {
    for (int i = 1; i < 5; ++i) SetData(kDirect[i].potential, kDirect[i].concentration, 0);
  }).join();
  ASSERT_EQ(EvaluateNr(), 1);
  double shared[] = {Slope(), E0(), Cblank(), Fqs()};

  InitNr(0);
  for (const Point& p : kDirect) SetData(p.potential, p.concentration, 0);
  ASSERT_EQ(EvaluateNr(), 1);
  double alone[] = {Slope(), E0(), Cblank(), Fqs()};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(shared[k], alone[k]);
  Release();
}

}  // namespace
