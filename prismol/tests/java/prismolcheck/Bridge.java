package prismolcheck;

import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Calls the bridge's natives of either host package by name, from one text
 * line ("tesk nReserveSpectrometer 1 ABC000001"), and answers the result as
 * text.  The same lines drive the natives in this JVM and in the child JVMs
 * of the process tests.
 *
 * Arguments: numbers, "null", "-" for an empty text, or "a,b,c" for a
 * float array ("[]" an empty one); a Thread
 * parameter is the calling thread ("handling": the measuring thread of
 * {@link Handlers}, whose lines begin with "handler").  Results: numbers
 * and truth values as Java prints them, "null", arrays as "[a, b]", other objects by their
 * simple class name, a measuring point as "point wavelength transmittance
 * absorbance".  "added" and "removed" answer what the package's callbacks
 * recorded since the last such line; "wait" sleeps until the calling
 * thread is interrupted (bounded) and answers "interrupted" or
 * "not interrupted".  "interruptself" sets the calling thread's interrupt
 * flag, "interrupted" answers whether it was set and clears it.
 * "later <ms> <line>" runs the line on a thread of its own after that many
 * milliseconds and answers "scheduled" at once; "joined" waits for that
 * thread (bounded) and answers the line's result.  {@link Hooks} adds
 * lines that act inside the callbacks and time the calls.
 */
final class Bridge {
    static final String TESK = "de.tesk.device.foreigndevices.spectrometer";
    static final String PLOV = "plov.comp.devmgmt.spectrometer";

    private Bridge() {}

    static String packageOf(String shortName) {
        switch (shortName) {
            case "tesk":
                return TESK;
            case "plov":
                return PLOV;
            default:
                throw new IllegalArgumentException("unknown package " + shortName);
        }
    }

    /** The natives of a package, or ("sim") the simulated devices' control. */
    static Class<?> nativeCalls(String shortName) throws ClassNotFoundException {
        if (shortName.equals("sim")) {
            return simcontrol.SimulatedSpectrometers.class;
        }
        return Class.forName(packageOf(shortName) + ".NativeCalls");
    }

    /** The method of that name (the natives are not overloaded). */
    static Method method(Class<?> type, String name) {
        for (Method m : type.getMethods()) {
            if (m.getName().equals(name)) {
                return m;
            }
        }
        throw new IllegalArgumentException("no method " + name);
    }

    static Object call(String shortName, String name, Object... args) throws Exception {
        return method(nativeCalls(shortName), name).invoke(null, args);
    }

    static final long WAIT_BOUND_MS = 60_000;

    private static Thread later;
    private static volatile String laterAnswer;

    static String run(String line) throws Exception {
        String[] words = line.trim().split("\\s+");
        switch (words[0]) {
            case "interruptself":
                Thread.currentThread().interrupt();
                return "interruptself";
            case "interrupted":
                return String.valueOf(Thread.interrupted());
            case "later":
                return runLater(Long.parseLong(words[1]), line.trim().split("\\s+", 3)[2]);
            case "joined":
                later.join(WAIT_BOUND_MS);
                return later.isAlive() ? "not joined" : laterAnswer;
            default:
                break;
        }
        if (words[0].equals("handler")) {
            return Handlers.run(line);
        }
        String hooked = Hooks.run(line, words);
        if (hooked != null) {
            return hooked;
        }
        if (words[0].equals("wait")) {
            try {
                Thread.sleep(WAIT_BOUND_MS);
                return "not interrupted";
            } catch (InterruptedException e) {
                return "interrupted";
            }
        }
        Method m = method(nativeCalls(words[0]), words[1].equals("added") ? "takeAdded"
                : words[1].equals("removed") ? "takeRemoved" : words[1]);
        Class<?>[] types = m.getParameterTypes();
        if (types.length != words.length - 2) {
            throw new IllegalArgumentException(line + ": " + types.length + " arguments expected");
        }
        Object[] args = new Object[types.length];
        for (int i = 0; i < types.length; i++) {
            args[i] = convert(types[i], words[i + 2]);
        }
        return format(m.invoke(null, args));
    }

    static String runLater(long delayMs, String line) {
        laterAnswer = null;
        later = new Thread(() -> {
            try {
                Thread.sleep(delayMs);
                laterAnswer = run(line);
            } catch (Exception e) {
                laterAnswer = "error " + e;
            }
        });
        later.start();
        return "scheduled";
    }

    static Object convert(Class<?> type, String word) {
        if (type == Thread.class) {
            return word.equals("handling") ? Handlers.handlingThread() : Thread.currentThread();
        }
        if (word.equals("null")) {
            return null;
        }
        if (type == String.class && word.equals("-")) {
            return "";
        }
        if (type == int.class) {
            return Integer.parseInt(word);
        }
        if (type == long.class) {
            return Long.parseLong(word);
        }
        if (type == float.class) {
            return Float.parseFloat(word);
        }
        if (type == double.class) {
            return Double.parseDouble(word);
        }
        if (type == float[].class) {
            if (word.equals("[]")) {
                return new float[0];
            }
            String[] parts = word.split(",");
            float[] values = new float[parts.length];
            for (int i = 0; i < parts.length; i++) {
                values[i] = Float.parseFloat(parts[i]);
            }
            return values;
        }
        return word;
    }

    static String format(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof List) {
            return value.toString();
        }
        if (value.getClass().isArray()) {
            List<String> items = new ArrayList<>();
            for (int i = 0; i < Array.getLength(value); i++) {
                items.add(format(Array.get(value, i)));
            }
            return items.toString();
        }
        if (value instanceof Number || value instanceof Boolean || value instanceof String) {
            return value.toString();
        }
        if (value.getClass().getSimpleName().equals("SpecMeasPoint")) {
            try {
                return "point " + value.getClass().getField("wavelength").get(value) + " "
                        + value.getClass().getField("transmittance").get(value) + " "
                        + value.getClass().getField("absorbance").get(value);
            } catch (ReflectiveOperationException e) {
                throw new IllegalStateException(e);
            }
        }
        return value.getClass().getSimpleName();
    }

    static String[] words(String text) {
        return Arrays.stream(text.split("\\s+")).filter(w -> !w.isEmpty()).toArray(String[]::new);
    }
}
