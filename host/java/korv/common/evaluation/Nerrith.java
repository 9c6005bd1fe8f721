package korv.common.evaluation;

/**
 * Calibration of an ion-selective electrode: fits E = E0 + S * log10(c) to
 * up to 20 measured points (potential in mV, concentration, volume) in one
 * of five modes: 0 direct calibration, 1 standard addition, 2 sample
 * addition, 3 standard subtraction, 4 sample subtraction.  The process has
 * one evaluation: {@link #initNr}, {@link #setData} per point,
 * {@link #setStartSlope} (modes 1 to 4), {@link #evaluate}, the getters,
 * {@link #release}.
 */
public class Nerrith {
    static {
        System.loadLibrary("Nerrith");
    }

    /** Begins a new, empty evaluation in this mode. */
    public static native void initNr(int mode);

    /** Appends one point; points beyond the 20th are ignored. */
    public static native void setData(double potential, double concentration, double volume);

    /** The slope (mV per decade) that modes 1 to 4 start from. */
    public static native void setStartSlope(double slope);

    /** Runs the fit: 1 when it succeeded, 0 when it failed. */
    public static native int evaluate();

    /** Fitted slope, mV per decade. */
    public static native double getSlope();

    /** Fitted E0, mV. */
    public static native double getE0();

    /** Fitted concentration term: blank concentration (mode 0) or sample concentration. */
    public static native double getCblank();

    /** Sum of the squared potential residuals, mV squared. */
    public static native double getFqs();

    /** Ends the evaluation. */
    public static native void release();

    /** Runs the built-in self test, printing to the native standard output. */
    public static native void nerTest();
}
