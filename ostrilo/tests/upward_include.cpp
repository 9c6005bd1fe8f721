// Compiled by the layering test as if it were part of the smoothing folder:
// a header of peaks, a folder smoothing may not use.
#include "ostrilo/peaks/detection.hpp"
