package simcontrol;

/**
 * Simulated HX2040 and HX110 spectrometers on this JVM's simulated USB bus
 * (SYSTEM_USB_BACKEND=sim), for tests and the demonstration: plugged before
 * or after the bridge starts, unplugged and plugged again, and with a
 * sample in their light path.
 */
public final class SimulatedSpectrometers {
    static {
        System.loadLibrary("spectrometer_sim_control");
    }

    private SimulatedSpectrometers() {}

    /** Plugs a new device of that serial number at root port `port`; false when either is taken. */
    public static native boolean plugHx2040(String serial, int port);

    /**
     * Plugs a new HX110 device of that serial number with `channels`
     * channels (1 to 8) at root port `port`, its shutter on output 8; false
     * when either is taken.
     */
    public static native boolean plugHx110(String serial, int port, int channels);

    /** Unplugs the device (it stays known for a replug); false for an unknown serial number. */
    public static native boolean unplug(String serial);

    /** Plugs an unplugged device again at its place, powered up afresh (no run, no set-up). */
    public static native boolean replug(String serial);

    /** The fraction of the light that reaches the detector from now on (1: no sample). */
    public static native boolean setTransmission(String serial, double fraction);

    /**
     * A line lamp in the light path from now on, in place of the continuum:
     * lines at these wavelengths (nm), placed by the device's true
     * wavelength relation; an empty array brings the continuum back.  The
     * number of lines on the sensor, -1 for an unknown serial number or a
     * null array.
     */
    public static native int setLines(String serial, float[] wavelengthsNm);

    /**
     * The device's true wavelength relation (c0 first, up to five
     * coefficients, the rest 0), which the lamp's lines follow; by default
     * the coefficients the device stores.
     */
    public static native boolean setTrueCoefficients(String serial, float[] coefficients);
}
