package platformcheck;

/** Library A of the window test: a native thread that owns a window. */
final class WindowProbeA {
    private WindowProbeA() {}

    /** Starts the window thread; the window's id, 0 on failure. */
    static native long start();

    /** Waits (bounded) until the window has received count messages. */
    static native boolean await(int count);

    /** The received messages as (message, code, lParam) triples. */
    static native long[] messages();

    /** Joins the window thread after its loop ended. */
    static native boolean join();
}
