#include "ostrilo/baseline/stand_ins.hpp"

namespace ostrilo::stand_in {

bool FindTan(const Curve&, const int&, int, int, int, int, double& xs, double& ys, double& xe,
             double& ye, MessageList&, DebugList&, double xf, double xr, double, double yf,
             double yr) {
  xs = xf;
  ys = yf;
  xe = xr;
  ye = yr;
  return true;
}

void GetCurvedBase(int, Curve& base, const int&, const Curve&, const Curve&, int, MessageList&,
                   DebugList&, double, double, double, double) {
  base = Curve();
}

void GetCurvedBaseMan(int, Curve& base, const int&, const Curve&, const Curve&,
                      const SubstanceList&, const std::wstring&, int, MessageList&, DebugList&,
                      double, double, double&, double&) {
  base = Curve();
}

void GetSpecBase(int, Curve& base, const int&, const Curve&, const Curve&, const SubstanceList&,
                 const std::wstring&, int, MessageList&, DebugList&, double, double, double&,
                 double&) {
  base = Curve();
}

}  // namespace ostrilo::stand_in
