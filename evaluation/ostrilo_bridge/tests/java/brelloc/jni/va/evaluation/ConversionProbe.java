package brelloc.jni.va.evaluation;

/** Test-only natives: the bridge's conversion code run on hand-made engine records. */
final class ConversionProbe {
    static final int HAND_MADE = 0;
    static final int NATIVE_FAILURE_AFTER_FILL = 1;
    static final int MALFORMED = 2;
    static final int LONG = 3;

    static {
        System.loadLibrary("OstriloBridgeProbe");
    }

    private ConversionProbe() {}

    /** The hand-made records of a scenario converted into target (a new DoEvalResult when null). */
    static native DoEvalResult evalResult(DoEvalResult target, int scenario);

    static native DoSmoothResult smoothResult(int scenario);

    /** The TSubstance records the bridge builds, one line per record. */
    static native String describeSubstances(Substance[] substances);

    /** The file of the library whose GetDllVersionInfo the bridge binds as OstriloBase's. */
    static native String baseVersionLibrary();

    /** The version note of a library beside the probe, found through one of its exports. */
    static native String libraryVersion(String file, String symbol);
}
