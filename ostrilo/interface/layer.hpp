// The mark of the headers of the interface folder (see core/layers.hpp).
#pragma once

#include "ostrilo/core/layers.hpp"

OSTRILO_HEADER_OF(INTERFACE);
