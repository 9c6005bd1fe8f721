// The messages of one call: code, type and parameter texts, in the order in
// which the steps add them.  The wording lives in the message table of
// OstriloBase, which turns the list into the MessageText array of the
// result at the end of the call.
#pragma once

#include <string>
#include <vector>

#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

// Codes 10000 to 10012 are warnings (type 0); 20000 to 20017 errors (type 1)
// except 20013 (type 0); 30000 and 30001 internal failures (type 1).
enum MessageCode : int {
  kMsgPeakOutsideSpecialBase = 10000,
  kMsgSubstancesExcluded = 10001,
  kMsgCurvedBaseTangents = 10002,
  kMsgGroupWithoutBase = 10003,
  kMsgNotBellShaped = 10004,
  kMsgNoPeakForWindow = 10005,
  kMsgPeakRejected = 10006,
  kMsgFusedBaseDiffers = 10007,
  kMsgCurvedBaseFallback = 10008,
  kMsgWaveTooLow = 10009,
  kMsgShapeTestFailed = 10010,
  kMsgPeakToPeakTooLow = 10011,
  kMsgFlatCurve = 10012,
  kMsgSpecialBaseType = 20000,
  kMsgUnknownBaseLineType = 20001,
  kMsgStepNotPositive = 20002,
  kMsgFusedIonBaseType = 20003,
  kMsgFitTopTooFewPoints = 20004,
  kMsgFitValueTooFewPoints = 20005,
  kMsgFitTanMode = 20006,
  kMsgSmoothStepNotPositive = 20007,
  kMsgCurvedBaseMode = 20008,
  kMsgCurvedBaseSlopes = 20009,
  kMsgDoDCBaseType = 20010,
  kMsgDoAC2BaseType = 20011,
  kMsgDoCVSBaseType = 20012,
  kMsgBaseTypeNotAllowed = 20013,
  kMsgDoCPVS1BaseType = 20014,
  kMsgUnknownMethod = 20015,
  kMsgTooFewPoints = 20016,
  kMsgTooFewPointsForFilter = 20017,
  kMsgException = 30000,
  kMsgUnknownException = 30001,
};

// The type that the table of codes gives a code.
int MessageType(int code);

struct Message {
  int type = 0;
  int code = 0;
  std::vector<std::wstring> parameters;
};

// Parameter texts: an int as decimal digits, a double in the engine's
// number format, a name as it is.
std::wstring IntParameter(int value);
std::wstring DoubleParameter(double value);

class MessageList {
 public:
  // Appends a message of the code's type with the given parameters.
  void Add(int code, std::vector<std::wstring> parameters = {});
  // Message 30000 with the text of an internal failure.
  void AddException(std::wstring text) { Add(kMsgException, {std::move(text)}); }

  const std::vector<Message>& Entries() const noexcept { return messages_; }
  int Count() const noexcept { return static_cast<int>(messages_.size()); }
  bool Contains(int code) const noexcept;

  // The MessageText array of a result (built by OstriloBase) and the aborted
  // flag; both never throw.
  void ToMessageTexts(MessageText*& texts, int& count) const noexcept;
  int HasAborted() const noexcept;

 private:
  std::vector<Message> messages_;
};

}  // namespace ostrilo
