package brelloc.jni.va.evaluation;

/** The native road to the voltammogram evaluation engine (library OstriloBridge). */
public final class OstriloJNI {
    static {
        System.loadLibrary("OstriloBridge");
    }

    private OstriloJNI() {}

    /** Loads the message table from which the engine's messages take their texts. */
    public static native boolean initMessages(String path);

    /** The version of the bridge library itself. */
    public static native VersionInfo getOstriloAdapterDllVersion();

    /** The version reported by the engine's helper library. */
    public static native VersionInfo getOstriloDllVersion();

    public static native DoEvalResult doEval(int method, double[] y, double ustart, double uend,
            Substance[] substances, double[] y2, int preSmooth, int yAxisFlag, int debug);

    public static native DoSmoothResult doSmooth(int method, double[] y, double ustep, double[] y2,
            int preSmooth, int debug);
}
