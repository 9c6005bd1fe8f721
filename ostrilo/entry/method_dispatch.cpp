#include "ostrilo/entry/method_dispatch.hpp"

#include "ostrilo/methods/do_ac2.hpp"
#include "ostrilo/methods/do_cp.hpp"
#include "ostrilo/methods/do_cpvs.hpp"
#include "ostrilo/methods/do_cvs.hpp"
#include "ostrilo/methods/do_dc.hpp"
#include "ostrilo/methods/do_psa.hpp"
#include "ostrilo/methods/do_va.hpp"

namespace ostrilo {

const MethodDriverTable& StandardDrivers() {
  static const MethodDriverTable table = {
      [](const DriverCall& c) {
        DoVA(c.slots.peaks, c.slots.smoothed, c.eval, c.curve, c.substances, c.preSmooth,
             c.debug, c.slots.outputs, c.slots.spikes, c.messages, c.debugLines, c.ustart,
             c.ustep);
      },
      [](const DriverCall& c) {
        DoCVS(c.eval, c.curve, c.substances, c.preSmooth, c.debug, c.slots.peaks,
              c.slots.outputs, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines,
              c.ustart, c.ustep);
      },
      [](const DriverCall& c) {
        DoCPVS(c.substances, c.slots.peaks, c.eval, c.curve, c.y2, c.preSmooth, c.debug,
               c.slots.outputs, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines,
               c.ustart, c.ustep);
      },
      [](const DriverCall& c) {
        DoCP(c.curve, c.preSmooth, c.eval, c.debug, c.slots.smoothed, c.debugLines);
      },
      [](const DriverCall& c) {
        DoAC2(c.curve, c.slots.peaks, c.eval, c.substances, c.preSmooth, c.debug,
              c.slots.outputs, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines,
              c.ustart, c.ustep);
      },
      [](const DriverCall& c) {
        DoDC(c.slots.peaks, c.slots.outputs, c.eval, c.curve, c.substances, c.preSmooth,
             c.debug, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines, c.ustart,
             c.ustep);
      },
      [](const DriverCall& c) {
        DoPSA(c.eval, c.curve, c.substances, c.preSmooth, c.debug, c.slots.peaks,
              c.slots.outputs, c.slots.smoothed, c.slots.spikes, c.messages, c.debugLines,
              c.ustart, c.ustep);
      },
  };
  return table;
}

bool BaseLineTypeAllowed(int method, int type) {
  switch (method) {
    case 1:
    case 7:
      return type >= 1 && type <= 14;
    case 2:
    case 3:
      return type >= 15 && type <= 18;
    case 4:
      return true;
    case 5:
      return type == 1 || type == 2;
    case 6:
      return type == 1 || type == 2 || (type >= 11 && type <= 14);
    default:
      return false;
  }
}

}  // namespace ostrilo
