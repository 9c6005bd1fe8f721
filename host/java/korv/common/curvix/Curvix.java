package korv.common.curvix;

/**
 * Smoothing splines through measured points: a handle per spline object,
 * points, smoothing parameters, calculation, evaluation, nearest points and
 * tangents.  Numbers come back through holder objects (any class with a
 * field {@code value} of type double or int, such as {@link DoubleHolder} and
 * {@link IntHolder}) and through field writes into the objects passed in.
 */
public final class Curvix {
    static {
        System.loadLibrary("Curvix");
    }

    private Curvix() {}

    /** The library's version text. */
    public static native String verStrFun();

    /** A new spline object for up to n points; 0 when it cannot be made. */
    public static native int Init(int n);

    public static native boolean Done(int handle);

    public static native boolean addPt(int handle, double x, double y);

    /** Parameters: objects with forceMonoton (boolean), degree (int), smtFct (double). */
    public static native boolean setSmthParam(int handle, Object xParams, Object yParams);

    /** length: double holder (curve parameter of the last knot), knots: int holder. */
    public static native boolean recalc(int handle, Object length, Object knots);

    public static native boolean reset(int handle);

    public static native boolean knot(int handle, int i, Object x, Object y);

    public static native boolean eval(int handle, double t, Object x, Object y);

    /** Graph axes: objects with minWld, maxWld (double) and pix (int). */
    public static native boolean setGraphParam(int handle, Object xGraph, Object yGraph);

    /** t: double holder; deriv: an object with the fields of {@link DerivObj}. */
    public static native boolean evaluateAllDeriv(int handle, double x, double y, Object t, Object deriv);

    /** result: an object with the TangentObj fields lft, mid, rgt. */
    public static native boolean findParallelTangents(int handle, double t, int n, Object result);

    public static native boolean specialValue(int which, Object v);

    public static native boolean findTangentInActIntervalQ(int handle, double t, Object x1, Object y1, Object x2,
            Object y2);
}
