package de.tesk.device.foreigndevices.spectrometer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Stands in for the host's class: records every callback it receives. */
public final class NativeCalls {
    public static final List<String> calls = Collections.synchronizedList(new ArrayList<>());

    static {
        // An exception that a native thread takes with it when it leaves the
        // virtual machine ends here: the tests see it as a call.
        Thread.setDefaultUncaughtExceptionHandler((thread, e) -> calls.add("uncaught " + e.getMessage()));
    }

    private NativeCalls() {}

    /** Whether another thread could take the shared list now (bound by the test). */
    static native boolean listMutexFree();

    public static void deviceAdded(String serialNumber) {
        calls.add("added " + serialNumber);
        if (serialNumber.startsWith("PROBE")) {
            calls.add(listMutexFree() ? "list free" : "list held");
        }
        if (serialNumber.startsWith("THROW")) {
            throw new IllegalStateException("handler failed for " + serialNumber);
        }
    }

    public static void deviceRemoved(String serialNumber) {
        calls.add("removed " + serialNumber);
    }

    public static String takeCalls() {
        synchronized (calls) {
            String text = String.join(",", calls);
            calls.clear();
            return text;
        }
    }
}
