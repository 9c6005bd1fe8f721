// The mark of the headers of the baseline folder (see core/layers.hpp).
#pragma once

#include "ostrilo/core/layers.hpp"

OSTRILO_HEADER_OF(BASELINE);
