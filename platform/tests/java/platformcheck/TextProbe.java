package platformcheck;

/** Native text conversions of the platform layer, reached through JNI. */
public final class TextProbe {
    static {
        System.loadLibrary("platformcheck");
    }

    private TextProbe() {}

    public static native String roundTrip(String text);

    public static native String throughUtf8(String text);

    public static native int wideLength(String text);
}
