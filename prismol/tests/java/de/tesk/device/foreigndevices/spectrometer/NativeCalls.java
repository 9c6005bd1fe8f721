package de.tesk.device.foreigndevices.spectrometer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Stands in for the host's class: records every callback it receives. */
public final class NativeCalls {
    public static final List<String> calls = Collections.synchronizedList(new ArrayList<>());

    private NativeCalls() {}

    public static void deviceAdded(String serialNumber) {
        calls.add("added " + serialNumber);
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
