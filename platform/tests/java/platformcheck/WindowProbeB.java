package platformcheck;

/** Library B of the window test: posts and notifies through its own platform copy. */
final class WindowProbeB {
    private WindowProbeB() {}

    static native boolean post(long window, int message, int code, long lParam);

    static native int lastError();

    /** Registers the window for a device class, raises arrival and removal, unregisters. */
    static native boolean registerAndNotify(long window);
}
