package simcontrol;

/**
 * Simulated HX2040 spectrometers on this JVM's simulated USB bus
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

    /** Unplugs the device (it stays known for a replug); false for an unknown serial number. */
    public static native boolean unplug(String serial);

    /** Plugs an unplugged device again at its place, powered up afresh (no run, no set-up). */
    public static native boolean replug(String serial);

    /** The fraction of the light that reaches the detector from now on (1: no sample). */
    public static native boolean setTransmission(String serial, double fraction);
}
