package prismolcheck;

import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

import simcontrol.SimulatedSpectrometers;

/**
 * A host whose spectrometer package comes from a class loader of its own,
 * which refuses a class as long as it is in its refused set: the bridge's
 * look-ups of result classes see what that loader answers.  Arguments: the
 * logging configuration file and the log directory.  Measures a dark
 * spectrum and gets it with the DarkSpectrum class refused (a class that no
 * native method names in its signature, so nothing but the bridge asks for
 * it), then allowed, then again; prints one line per call
 * ("NoClassDefFoundError", or the class's name and whether it is the
 * gate's), then "ending".
 */
public final class GatedHost {
    static final String SERIAL = "SIMA00001";
    static final String DARK_SPECTRUM = Bridge.TESK + ".DarkSpectrum";
    static final int DARK = 0;
    static final long WAIT_BOUND_MS = 60_000;

    private GatedHost() {}

    /** Defines the package's classes itself, from the class path, refusing those in `refused`. */
    static final class Gate extends ClassLoader {
        final Set<String> refused = ConcurrentHashMap.newKeySet();

        Gate(ClassLoader parent) {
            super(parent);
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (!name.startsWith(Bridge.TESK + ".")) {
                return super.loadClass(name, resolve);
            }
            synchronized (getClassLoadingLock(name)) {
                Class<?> type = findLoadedClass(name);
                if (type == null) {
                    if (refused.contains(name)) {
                        throw new ClassNotFoundException(name);
                    }
                    try (InputStream in = getParent().getResourceAsStream(name.replace('.', '/') + ".class")) {
                        if (in == null) {
                            throw new ClassNotFoundException(name);
                        }
                        byte[] bytes = in.readAllBytes();
                        type = defineClass(name, bytes, 0, bytes.length);
                    } catch (IOException e) {
                        throw new ClassNotFoundException(name, e);
                    }
                }
                return type;
            }
        }
    }

    static Method method(Class<?> type, String name) {
        return Bridge.method(type, name);
    }

    /** One call for the dark spectrum: its class's name and loader, or the error it raised. */
    static String describe(Gate gate, Class<?> natives) throws Exception {
        try {
            Object spectrum = method(natives, "nGetSpectrum").invoke(null, 1, SERIAL, DARK);
            if (spectrum == null) {
                return "null";
            }
            return spectrum.getClass().getName() + " " + (spectrum.getClass().getClassLoader() == gate);
        } catch (InvocationTargetException e) {
            return e.getCause().getClass().getSimpleName();
        }
    }

    public static void main(String[] args) throws Exception {
        Gate gate = new Gate(GatedHost.class.getClassLoader());
        gate.refused.add(DARK_SPECTRUM);
        Class<?> natives = gate.loadClass(Bridge.TESK + ".NativeCalls");
        EndingHost.check(SimulatedSpectrometers.plugHx2040(SERIAL, 1), "plug");
        EndingHost.check(((Long) method(natives, "nInit").invoke(null, args[0], args[1])) == 1, "nInit");
        EndingHost.check((Boolean) method(natives, "nReserveSpectrometer").invoke(null, 1, SERIAL), "reserve");
        EndingHost.check((Boolean) method(natives, "nActivate").invoke(null, 1, SERIAL), "activate");
        EndingHost.check((Integer) method(natives, "nPrepareMeasure").invoke(null, 1, SERIAL, DARK, 400.0, 700.0,
                10f, 1, 0, 0) == 0, "prepare");
        boolean[] measured = {false};
        Method measure = method(natives, "nMeasure");
        Thread waiting = new Thread(() -> {
            try {
                if ((Integer) measure.invoke(null, 1, SERIAL, Thread.currentThread()) != 0) return;
                Thread.sleep(WAIT_BOUND_MS);
            } catch (InterruptedException e) {
                measured[0] = true;
            } catch (ReflectiveOperationException e) {
                throw new IllegalStateException(e);
            }
        });
        waiting.start();
        waiting.join();
        EndingHost.check(measured[0], "measure");
        System.out.println(describe(gate, natives));
        gate.refused.clear();
        System.out.println(describe(gate, natives));
        System.out.println(describe(gate, natives));
        EndingHost.check((Boolean) method(natives, "nExit").invoke(null, 1), "nExit");
        System.out.println("ending");
        System.out.flush();
        System.exit(0);
    }
}
