#include "ostrilo/baseline/stand_ins.hpp"

namespace ostrilo::stand_in {

}  // namespace ostrilo::stand_in
