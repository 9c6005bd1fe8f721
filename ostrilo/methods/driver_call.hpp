// The one calling form of the seven method drivers: what a driver reads (the
// curve and substances on an ascending axis, start ustart and positive step
// ustep, the caller's second curve) and the result slots and lists it fills.
// The slots are absent on entry; a driver that runs the DoVA pipeline on a
// curve of its own hands the pipeline a call with slots of its own.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

struct DriverCall {
  int method;  // kDoVA .. kDoPSA
  COstrilo& eval;
  const Curve& curve;
  const Curve& y2;
  const SubstanceList& substances;
  int preSmooth;
  int debug;
  double ustart;
  double ustep;
  PeakList& peaks;
  OutputList& outputs;
  Curve& smoothed;
  PositionList& spikes;
  MessageList& messages;
  DebugList& debugLines;
};

// A driver reads the call and fills its slots and lists; it may throw (the
// exported functions turn what it throws into a message).
using MethodDriver = void (*)(const DriverCall&);

// The slots a driver hands the DoVA pipeline when it runs it on a curve of
// its own.
struct PipelineSlots {
  PeakList& peaks;
  OutputList& outputs;
  Curve& smoothed;
  PositionList& spikes;
};

// `call` with another curve, substance list, axis and slots: what a driver
// hands the DoVA pipeline.
inline DriverCall PipelineCall(const DriverCall& call, const Curve& curve,
                               const SubstanceList& substances, double ustart, double ustep,
                               const PipelineSlots& slots) {
  return {call.method,    call.eval,      curve,        call.y2,       substances,
          call.preSmooth, call.debug,     ustart,       ustep,         slots.peaks,
          slots.outputs,  slots.smoothed, slots.spikes, call.messages, call.debugLines};
}

}  // namespace ostrilo
