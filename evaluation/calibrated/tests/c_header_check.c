/* The public header compiles as C, with its layout assertions. */
#include "evaluation/calibrated/calibrated.h"

/* What the header gives a C compiler, for comparing with C++. */
int calibrated_c_max_calibpoints(void) { return MAX_CALIBPOINTS; }
size_t calibrated_c_peak_size(void) { return sizeof(CalibPeak); }
