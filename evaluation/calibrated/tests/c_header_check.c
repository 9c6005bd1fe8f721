/* The public header compiles as C, with its layout assertions. */
#include "evaluation/calibrated/calibrated.h"

int calibrated_c_header_peaks(void) { return MAX_CALIBPOINTS + (int)sizeof(CalibPeak); }
