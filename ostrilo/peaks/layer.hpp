// The mark of the headers of the peaks folder (see core/layers.hpp).
#pragma once

#include "ostrilo/core/layers.hpp"

OSTRILO_HEADER_OF(PEAKS);
