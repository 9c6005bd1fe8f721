package platformcheck;

import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/** The JNI toolkit of the platform layer, reached through a test library. */
public final class JniToolkitProbe {
    static {
        System.loadLibrary("jnitoolkitcheck");
    }

    /** What native threads handed to {@link #record}, in order. */
    static final List<String> RECORDED = new CopyOnWriteArrayList<>();

    private JniToolkitProbe() {}

    /** Called back from native threads. */
    static void record(String text) {
        RECORDED.add(text);
    }

    /** A holder with one field of every primitive type the probe binds. */
    public static final class Holder {
        public double number;
        public int count;
        public long big;
        public float ratio;
        public boolean flag;
    }

    /** A holder that lacks the field {@code big}. */
    public static final class PartialHolder {
        public double number;
        public int count;
        public float ratio;
        public boolean flag;
    }

    public static native String recordFromNewThread(String text);

    public static native String guardOnHostThread();

    public static native void runTwice(Runnable task);

    public static native boolean lookUp(String className, String name, String signature);

    public static native void keepWeak(Object object);

    public static native Object promoteWeak();

    public static native boolean releaseGlobalOnNewThread(Object object);

    public static native boolean doubleFields(Object holder);

    public static native double[] reverseDoubles(double[] values);

    public static native int[] leadingInts(int[] values, int limit);

    public static native String textOfBytes(byte[] bytes);

    public static native String lastOfMany(int count);
}
