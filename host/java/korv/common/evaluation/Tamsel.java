package korv.common.evaluation;

/**
 * pH buffer recognition of the native library Tamsel: which calibration
 * buffer a pH electrode stands in, from its potential and the temperature.
 */
public final class Tamsel {
    static {
        System.loadLibrary("Tamsel");
    }

    private Tamsel() {}

    /**
     * The pH at the temperature of the buffer of the set (0 to 14; 9 is the
     * user set) nearest to the pH measured at the potential (mV) and the
     * temperature (degC); 0.0 when no buffer fits, -7.0 for a temperature
     * outside 0 to 95 degC. A value taken from beyond the end of a buffer's
     * temperature range comes back negated.
     */
    public static native double getBufferVal(int set, double potential, double temperature);

    /**
     * Stores the pH of user buffer 0 to 8 at 5 * temperatureIndex degC
     * (index 0 to 19); 0 means no value.
     */
    public static native void setOwnBuffer(int buffer, int temperatureIndex, double pH);
}
