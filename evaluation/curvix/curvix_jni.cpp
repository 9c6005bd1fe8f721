// The native methods of korv.common.curvix.Curvix.  Numbers come back through
// holder objects (any class with a field `value` of type double or int) and
// through field writes into the host's parameter, derivative and tangent
// objects; field ids are looked up on each object's own class at every call.
// A null object or a missing field makes the method answer false without
// running the operation; no C++ exception leaves this file.
#include <jni.h>

#include <cstdint>
#include <new>
#include <string>

#include "evaluation/curvix/spline_table.hpp"
#include "evaluation/curvix/tangents.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_fields.hpp"
#include "platform/jni/jni_refs.hpp"

using namespace curvix;

namespace {

using platform::jni::FieldOfObject;
using platform::jni::Guarded;
using platform::jni::LocalRef;
using DoubleField = platform::jni::BoundField<jdouble>;
using IntField = platform::jni::BoundField<jint>;
using BoolField = platform::jni::BoundField<jboolean>;

// Fills s only after all three fields bind, so a failed read leaves s as it was; the Java boolean
// becomes 1 or 0.
bool ReadSmoothSetting(JNIEnv* env, jobject obj, SmoothSetting& s) {
  BoolField mono;
  IntField degree;
  DoubleField fct;
  if (!mono.Bind(env, obj, "forceMonoton") || !degree.Bind(env, obj, "degree") ||
      !fct.Bind(env, obj, "smtFct"))
    return false;
  s.forceMonoton = mono.value ? 1 : 0;
  s.degree = degree.value;
  s.smtFct = fct.value;
  return true;
}

// Reads minWld, maxWld and pix into the axis in that order; a is untouched unless all three bind.
bool ReadGraphAxis(JNIEnv* env, jobject obj, GraphAxis& a) {
  DoubleField lo, hi;
  IntField pix;
  if (!lo.Bind(env, obj, "minWld") || !hi.Bind(env, obj, "maxWld") || !pix.Bind(env, obj, "pix"))
    return false;
  a = {lo.value, hi.value, pix.value};
  return true;
}

// The eight fields of a derivative object, in the order of DerivRec.
struct DerivFields {
  // Binds the eight fields by name and stops at the first one that does not bind.
  bool Bind(JNIEnv* env, jobject obj) {
    static const char* const kNames[8] = {"x0", "f0", "f1", "f2", "x1", "y1", "x2", "y2"};
    for (int i = 0; i < 8; ++i) {
      if (!f[i].Bind(env, obj, kNames[i])) return false;
    }
    return true;
  }
  // Gives the values the fields held when bound, so the host's derivative object is also an input.
  DerivRec Get() const {
    return {f[0].value, f[1].value, f[2].value, f[3].value,
            f[4].value, f[5].value, f[6].value, f[7].value};
  }
  // Writes all eight back to the host object, each right after its value is set.
  void Store(const DerivRec& d) {
    const double v[8] = {d.x0, d.f0, d.f1, d.f2, d.x1, d.y1, d.x2, d.y2};
    for (int i = 0; i < 8; ++i) {
      f[i].value = v[i];
      f[i].Store();
    }
  }
  DoubleField f[8];
};

// A TangentObj: its point (IpxyObj), its line (LineObj) and d2x.
class TangentFields {
 public:
  // Looks up pnt and lin by their declared types, then binds five fields of the point, two of the
  // line and d2x of the tangent itself; a null point or line gives false.
  bool Bind(JNIEnv* env, jobject tangent) {
    const jfieldID pntId = FieldOfObject(env, tangent, "pnt", "Lkorv/common/curvix/IpxyObj;");
    const jfieldID linId = FieldOfObject(env, tangent, "lin", "Lkorv/common/curvix/LineObj;");
    if (pntId == nullptr || linId == nullptr) return false;
    // The local references are kept in members so the point and line objects stay reachable while
    // their bound fields are later stored.
    pnt_ = LocalRef<jobject>(env, env->GetObjectField(tangent, pntId));
    lin_ = LocalRef<jobject>(env, env->GetObjectField(tangent, linId));
    const jobject pnt = pnt_.get(), lin = lin_.get();
    return pnt != nullptr && lin != nullptr && indx_.Bind(env, pnt, "indx") &&
           iDum_.Bind(env, pnt, "iDum") && pGlo_.Bind(env, pnt, "pGlo") &&
           xWld_.Bind(env, pnt, "xWld") && yWld_.Bind(env, pnt, "yWld") &&
           coef0_.Bind(env, lin, "coef0") && coef1_.Bind(env, lin, "coef1") &&
           d2x_.Bind(env, tangent, "d2x");
  }
  tangentRec Get() const {
    return {indx_.value, iDum_.value,  pGlo_.value,  xWld_.value,
            yWld_.value, coef0_.value, coef1_.value, d2x_.value};
  }
  // Sets the eight values in the bound fields, then stores the two ints and the six doubles into
  // the host's point, line and tangent.
  void Store(const tangentRec& r) {
    indx_.value = r.indx;
    iDum_.value = r.iDum;
    pGlo_.value = r.pGlo;
    xWld_.value = r.xWld;
    yWld_.value = r.yWld;
    coef0_.value = r.coef0;
    coef1_.value = r.coef1;
    d2x_.value = r.d2x;
    for (const IntField* f : {&indx_, &iDum_}) f->Store();
    for (const DoubleField* f : {&pGlo_, &xWld_, &yWld_, &coef0_, &coef1_, &d2x_}) f->Store();
  }

 private:
  LocalRef<jobject> pnt_, lin_;
  IntField indx_, iDum_;
  DoubleField pGlo_, xWld_, yWld_, coef0_, coef1_, d2x_;
};

// Runs op on the handle's object; false for an unknown handle and for
// anything the operation throws.
template <class Op>
jboolean WithSpline(jint handle, Op op) {
  // The shared pointer copy keeps the spline alive until op returns; a throw inside op becomes
  // JNI_FALSE through Guarded.
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    const std::shared_ptr<splParObj> spline = Splines().Find(handle);
    if (!spline) return JNI_FALSE;
    return op(*spline) ? JNI_TRUE : JNI_FALSE;
  });
}

// Joins fixed pieces and the compiler's version macro into the text that verStrFun returns.
std::string VersionText() {
  return std::string("UNIT SplUni;") + "KRVX" + " " + "20080415_081500" + "; " + "C++20, g++ " +
         __VERSION__ + ", x86-64 Linux, strict floating point";
}

}  // namespace

API_EXTERN_C jstring Java_korv_common_curvix_Curvix_verStrFun(JNIEnv* env, jclass) {
  // A null string comes back if building the text or the Java string throws.
  return Guarded(jstring{nullptr}, [&] { return env->NewStringUTF(VersionText().c_str()); });
}

API_EXTERN_C jint Java_korv_common_curvix_Curvix_Init(JNIEnv*, jclass, jint n) {
  // Returns the handle the registry gives the new spline built from n, or 0 when making or adding
  // it throws.
  return Guarded(jint{0}, [&] { return Splines().Add(MakeSpline(n)); });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_Done(JNIEnv*, jclass, jint handle) {
  // False for a handle the registry does not remove, and on a throw.
  return Guarded<jboolean>(
      JNI_FALSE, [&]() -> jboolean { return Splines().Remove(handle) ? JNI_TRUE : JNI_FALSE; });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_addPt(JNIEnv*, jclass, jint handle, jdouble x,
                                                           jdouble y) {
  return WithSpline(handle, [&](splParObj& s) { return s.AddPt(x, y); });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_setSmthParam(JNIEnv* env, jclass, jint handle,
                                                                  jobject xParams,
                                                                  jobject yParams) {
  return WithSpline(handle, [&](splParObj& s) {
    SmoothSetting x, y;
    // Both settings are read before the spline is touched, so a bad y object leaves it unchanged.
    if (!ReadSmoothSetting(env, xParams, x) || !ReadSmoothSetting(env, yParams, y)) return false;
    return s.SetSmoothParams(x, y);
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_recalc(JNIEnv* env, jclass, jint handle,
                                                            jobject length, jobject knots) {
  return WithSpline(handle, [&](splParObj& s) {
    DoubleField len;
    IntField count;
    if (!len.Bind(env, length, "value") || !count.Bind(env, knots, "value")) return false;
    // On success, length gets the parameter at the last knot and knots gets the knot count. Both
    // holders are stored on either outcome, and on failure they get back what they held.
    const bool ok = s.Recalc();
    if (ok) {
      len.value = s.knotT[s.lastKnot];
      count.value = s.knotCount;
    }
    len.Store();
    count.Store();
    return ok;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_reset(JNIEnv*, jclass, jint handle) {
  return WithSpline(handle, [&](splParObj& s) {
    // The x and y evaluators are installed before the first interval is made active.
    s.SetEvaluators(&splEvalObj::EvalX, &splEvalObj::EvalY);
    return s.SetActInterval(0);
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_knot(JNIEnv* env, jclass, jint handle, jint i,
                                                          jobject x, jobject y) {
  return WithSpline(handle, [&](splParObj& s) {
    DoubleField hx, hy;
    if (!hx.Bind(env, x, "value") || !hy.Bind(env, y, "value")) return false;
    // Knots are read only while knotsValid and for 0 <= i < knotCount; otherwise the holders are
    // written back unchanged.
    const bool ok = s.knotsValid && i >= 0 && i < s.knotCount;
    if (ok) {
      hx.value = s.knotX[i];
      hy.value = s.knotY[i];
    }
    hx.Store();
    hy.Store();
    return ok;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_eval(JNIEnv* env, jclass, jint handle,
                                                          jdouble t, jobject x, jobject y) {
  return WithSpline(handle, [&](splParObj& s) {
    DoubleField hx, hy;
    if (!hx.Bind(env, x, "value") || !hy.Bind(env, y, "value")) return false;
    // EvalAt writes into the holders' values, and they are stored even when it fails.
    const bool ok = s.EvalAt(t, hx.value, hy.value);
    hx.Store();
    hy.Store();
    return ok;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_setGraphParam(JNIEnv* env, jclass, jint handle,
                                                                   jobject xGraph, jobject yGraph) {
  return WithSpline(handle, [&](splParObj& s) {
    GraphAxis x, y;
    if (!ReadGraphAxis(env, xGraph, x) || !ReadGraphAxis(env, yGraph, y)) return false;
    // As in setSmthParam, both axes must be read before SetGraph runs.
    return s.SetGraph(x, y);
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_evaluateAllDeriv(JNIEnv* env, jclass,
                                                                      jint handle, jdouble x,
                                                                      jdouble y, jobject t,
                                                                      jobject deriv) {
  return WithSpline(handle, [&](splParObj& s) {
    DoubleField ht;
    DerivFields fields;
    if (!ht.Bind(env, t, "value") || !fields.Bind(env, deriv)) return false;
    // The derivative object's current fields and t are NearestPoint's starting values; all nine
    // are written back whatever it returns.
    DerivRec d = fields.Get();
    const bool ok = s.NearestPoint(x, y, ht.value, d);
    ht.Store();
    fields.Store(d);
    return ok;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_findParallelTangents(JNIEnv* env, jclass,
                                                                          jint handle, jdouble t,
                                                                          jint n, jobject result) {
  return WithSpline(handle, [&](splParObj& s) {
    // Field ids of the three result tangents, looked up with their declared type; any missing one
    // ends the call.
    const jfieldID ids[3] = {FieldOfObject(env, result, "lft", "Lkorv/common/curvix/TangentObj;"),
                             FieldOfObject(env, result, "mid", "Lkorv/common/curvix/TangentObj;"),
                             FieldOfObject(env, result, "rgt", "Lkorv/common/curvix/TangentObj;")};
    if (ids[0] == nullptr || ids[1] == nullptr || ids[2] == nullptr) return false;
    TangentFields fields[3];
    LocalRef<jobject> tangents[3];
    bool bound = true;
    // Binding stops at the first null tangent or unbound field, and then nothing is computed or
    // written.
    for (int i = 0; i < 3 && bound; ++i) {
      tangents[i] = LocalRef<jobject>(env, env->GetObjectField(result, ids[i]));
      bound = tangents[i] && fields[i].Bind(env, tangents[i].get());
    }
    bool ok = false;
    if (bound) {
      tangentRec lft = fields[0].Get(), mid = fields[1].Get(), rgt = fields[2].Get();
      // lft, mid and rgt go in with the host's values and are stored back whether or not the
      // search succeeds.
      ok = FindParallelTangents(s, t, n, lft, mid, rgt);
      fields[0].Store(lft);
      fields[1].Store(mid);
      fields[2].Store(rgt);
    }
    return ok;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_specialValue(JNIEnv* env, jclass, jint which,
                                                                  jobject v) {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    DoubleField hv;
    if (!hv.Bind(env, v, "value")) return JNI_FALSE;
    // Needs no spline: which 1 gives NoValue, any other number 0.0.
    hv.value = which == 1 ? NoValue : 0.0;
    hv.Store();
    return JNI_TRUE;
  });
}

API_EXTERN_C jboolean Java_korv_common_curvix_Curvix_findTangentInActIntervalQ(
    JNIEnv* env, jclass, jint handle, jdouble t, jobject x1, jobject y1, jobject x2, jobject y2) {
  return WithSpline(handle, [&](splParObj& s) {
    DoubleField hx1, hy1, hx2, hy2;
    if (!hx1.Bind(env, x1, "value") || !hy1.Bind(env, y1, "value") || !hx2.Bind(env, x2, "value") ||
        !hy2.Bind(env, y2, "value")) {
      return false;
    }
    xyObj P1{hx1.value, hy1.value}, P2{hx2.value, hy2.value};
    // TangentSegment runs only on a calculated spline; P1 and P2 start from the holders and are
    // stored back either way.
    const bool ok = s.isCalculated && s.TangentSegment(t, P1, P2);
    hx1.value = P1.x;
    hy1.value = P1.y;
    hx2.value = P2.x;
    hy2.value = P2.y;
    for (const DoubleField* f : {&hx1, &hy1, &hx2, &hy2}) f->Store();
    return ok;
  });
}
