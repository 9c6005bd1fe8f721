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

namespace {

// Method 1: peaks, base lines, values and outputs of a voltammogram.
void DriveVA(const DriverCall& c) {
  DoVA(c.slots.peaks, c.slots.smoothed, c.eval, c.curve, c.substances, c.preSmooth, c.debug,
       c.slots.outputs, c.slots.spikes, c.messages, c.debugLines, c.ustart, c.ustep);
}

// Method 2: peaks of a cyclic scan against horizontal bases.
void DriveCVS(const DriverCall& c) {
  DoCVS(c.eval, c.curve, c.substances, c.preSmooth, c.debug, c.slots.peaks, c.slots.outputs,
        c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart, c.ustep);
}

// Method 3: a multi-sweep curve split at the boundaries of y2, one window per
// substance.
void DriveCPVS(const DriverCall& c) {
  DoCPVS(c.substances, c.slots.peaks, c.eval, c.curve, c.y2, c.preSmooth, c.debug,
         c.slots.outputs, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart,
         c.ustep);
}

// Method 4: only the (pre-)smoothed curve.
void DriveCP(const DriverCall& c) {
  DoCP(c.curve, c.preSmooth, c.eval, c.debug, c.slots.smoothed, c.debugLines);
}

// Method 5: bipolar signals of an alternating-current scan.
void DriveAC2(const DriverCall& c) {
  DoAC2(c.curve, c.slots.peaks, c.eval, c.substances, c.preSmooth, c.debug, c.slots.outputs,
        c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart, c.ustep);
}

// Method 6: waves of a direct-current scan.
void DriveDC(const DriverCall& c) {
  DoDC(c.slots.peaks, c.slots.outputs, c.eval, c.curve, c.substances, c.preSmooth, c.debug,
       c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart, c.ustep);
}

// Method 7: a potential-time curve turned into time over potential.
void DrivePSA(const DriverCall& c) {
  DoPSA(c.eval, c.curve, c.substances, c.preSmooth, c.debug, c.slots.peaks, c.slots.outputs,
        c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart, c.ustep);
}

}  // namespace

const MethodDriverTable& StandardDrivers() {
  static const MethodDriverTable table = {DriveVA, DriveCVS, DriveCPVS, DriveCP,
                                          DriveAC2, DriveDC, DrivePSA};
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
