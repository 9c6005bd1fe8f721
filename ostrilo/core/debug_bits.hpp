// The bits of the debug word: each turns on the debug lines of one step.
// Any positive debug word also turns on the lines of the preprocessing and
// DoSmooth; bits 10, 15 and 26 are not used.  The constants have the type
// of the debug word (int) so that they combine with it without conversions.
#pragma once

namespace ostrilo {

inline constexpr int kSpikeElimBit = 1 << 0;          // SpikeElim: the spikes found
inline constexpr int kSmoothBit = 1 << 1;             // Smooth: filter choice and passes
inline constexpr int kDetectionBit = 1 << 2;          // peak detection
inline constexpr int kRecognitionBit = 1 << 3;        // recognition against the windows
inline constexpr int kRefineBit = 1 << 4;             // refinement of the inflexions
inline constexpr int kBLineBit = 1 << 5;              // BLine: the base lines
inline constexpr int kDebugBit = 1 << 6;              // limit-point checks, bell shape
inline constexpr int kFindTanBit = 1 << 7;            // FindTan
inline constexpr int kFitTanBit = 1 << 8;             // FitTan
inline constexpr int kCheckTanBit = 1 << 9;           // CheckTan
inline constexpr int kCurvedBase0Bit = 1 << 11;       // curved models, first stage
inline constexpr int kCurvedBase1Bit = 1 << 12;       // curved models, second stage
inline constexpr int kGetCurvedBaseBit = 1 << 13;     // GetCurvedBase: the search
inline constexpr int kFroReaBit = 1 << 14;            // front and rear base lines
inline constexpr int kGetCurvedBaseManBit = 1 << 16;  // manual curved base lines
inline constexpr int kGetSpecBaseBit = 1 << 17;       // special base lines
inline constexpr int kCorrectPeakMaxBit = 1 << 18;    // peak maximum correction
inline constexpr int kCheckPeaksBit = 1 << 19;        // peak checks
inline constexpr int kDebugDoPSA = 1 << 20;           // method 7
inline constexpr int kDebugDoDC = 1 << 21;            // method 6
inline constexpr int kDebugDoAC2 = 1 << 22;           // method 5
inline constexpr int kDebugDoCVS = 1 << 23;           // method 2
inline constexpr int kDebugDoCPVS = 1 << 24;          // method 3
inline constexpr int kDebugDoCPVS1 = 1 << 25;         // method 3, one window
inline constexpr int kDebugGetSubSpecs = 1 << 27;     // GetSubSpecs: the windows

}  // namespace ostrilo
