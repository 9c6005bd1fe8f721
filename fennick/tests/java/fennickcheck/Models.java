package fennickcheck;

/** Instruments of the model plugged and scripted from the tests (bus 8, root port `port`). */
final class Models {
    static {
        System.loadLibrary("fennick_test_models");
    }

    private Models() {
    }

    static native int plug(int port);
    static native void unplug(int port);
    static native int emit(int port, int count);
    static native int pendingInterrupt(int port);
    static native void zeroLengthAfterEcho(int port, boolean on);
    static native void echo(int port, boolean on);
    static native void holdOut(int port, boolean on);
    static native int pendingOut(int port);
    static native int timing(String settings);
}
