#include "ostrilo/entry/method_dispatch.hpp"

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/methods/do_ac2.hpp"
#include "ostrilo/methods/do_cp.hpp"
#include "ostrilo/methods/do_cpvs.hpp"
#include "ostrilo/methods/do_cvs.hpp"
#include "ostrilo/methods/do_dc.hpp"
#include "ostrilo/methods/do_psa.hpp"
#include "ostrilo/methods/do_va.hpp"

namespace ostrilo {

// Entry m - 1 drives method m:
//   1 DoVA:   peaks, base lines, values and outputs of a voltammogram;
//   2 DoCVS:  peaks of a cyclic scan against horizontal bases;
//   3 DoCPVS: a multi-sweep curve split at the boundaries of y2, one window
//             per substance;
//   4 DoCP:   only the (pre-)smoothed curve;
//   5 DoAC2:  bipolar signals of an alternating-current scan;
//   6 DoDC:   waves of a direct-current scan;
//   7 DoPSA:  a potential-time curve turned into time over potential.
const MethodDriverTable& StandardDrivers() {
  static const MethodDriverTable table = {DoVA, DoCVS, DoCPVS, DoCP, DoAC2, DoDC, DoPSA};
  return table;
}

bool BaseLineTypeAllowed(int method, int type) {
  switch (method) {
    case kDoVA:
    case kDoPSA:
      return type >= base_type::kLinearAutomatic && type <= base_type::kLinearRearManual;
    case kDoCVS:
    case kDoCPVS:
      return IsHorizontalSweepType(type);
    case kDoCP:
      return true;
    case kDoAC2:
      return type == base_type::kLinearAutomatic || type == base_type::kLinearManual;
    case kDoDC:
      return type == base_type::kLinearAutomatic || type == base_type::kLinearManual ||
             (type >= base_type::kLinearFrontAuto && type <= base_type::kLinearRearManual);
    default:
      return false;
  }
}

}  // namespace ostrilo
