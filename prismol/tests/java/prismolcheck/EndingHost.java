package prismolcheck;

import de.tesk.device.foreigndevices.spectrometer.NativeCalls;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

import simcontrol.SimulatedSpectrometers;

/**
 * A host that ends the way applications end, for the ending tests.
 * Arguments: the ending ("return" from main, "exit" by System.exit(0),
 * "halt" by Runtime.halt(0)), whether nExit is called ("true"/"false"), the
 * logging configuration file ("-" for none), the log directory, and the
 * device ("none", "hx2040" activated, "hx2040-measuring" activated and in
 * a dark measurement, "hx110" activated), plugged on this JVM's simulated
 * bus before the bridge starts.  Prints "ending" just before it ends; a step
 * that fails prints "failed: <step>" and ends with status 3.
 */
public final class EndingHost {
    static final String HX2040 = "SIMA00001";
    static final String HX110 = "HX1109001";
    static final int FAILED = 3;
    static final int DARK = 0;
    // Long enough for the device to be still measuring when the host ends.
    static final float MEASURING_TIME_MS = 20_000f;
    static final long WAIT_BOUND_MS = 60_000;

    private EndingHost() {}

    static void check(boolean ok, String step) {
        if (!ok) {
            System.out.println("failed: " + step);
            System.out.flush();
            Runtime.getRuntime().halt(FAILED);
        }
    }

    public static void main(String[] args) throws Exception {
        String ending = args[0];
        boolean callExit = Boolean.parseBoolean(args[1]);
        String config = args[2].equals("-") ? null : args[2];
        String logs = args[3];
        String device = args[4];

        String serial = null;
        if (device.startsWith("hx2040")) {
            serial = HX2040;
            check(SimulatedSpectrometers.plugHx2040(serial, 1), "plug");
        } else if (device.equals("hx110")) {
            serial = HX110;
            check(SimulatedSpectrometers.plugHx110(serial, 2, 2), "plug");
        }
        int instance = (int) NativeCalls.nInit(config, logs);
        check(instance == 1, "nInit " + instance);
        if (serial != null) {
            check(NativeCalls.nReserveSpectrometer(instance, serial), "reserve");
            check(NativeCalls.nActivate(instance, serial), "activate");
        }
        if (device.equals("hx2040-measuring")) {
            check(NativeCalls.nPrepareMeasure(instance, serial, DARK, 400, 700, MEASURING_TIME_MS, 1, 0, 0) == 0,
                    "prepare");
            CountDownLatch started = new CountDownLatch(1);
            AtomicInteger result = new AtomicInteger(-1);
            String measured = serial;
            // A daemon, as a host's waiting thread is: the host does not wait for it to end.
            Thread waiting = new Thread(() -> {
                result.set(NativeCalls.nMeasure(instance, measured, Thread.currentThread()));
                started.countDown();
                try {
                    Thread.sleep(WAIT_BOUND_MS);
                } catch (InterruptedException e) {
                    // the measurement completed
                }
            });
            waiting.setDaemon(true);
            waiting.start();
            check(started.await(WAIT_BOUND_MS, TimeUnit.MILLISECONDS) && result.get() == 0, "measure");
        }
        if (callExit) {
            check(NativeCalls.nExit(instance), "nExit");
        }
        // The last native call before the end: its line is the last the host caused.
        NativeCalls.nGetAllSerialNumbersOfSpectrometers();
        System.out.println("ending");
        System.out.flush();
        switch (ending) {
            case "exit":
                System.exit(0);
                break;
            case "halt":
                Runtime.getRuntime().halt(0);
                break;
            default:
                break;
        }
    }
}
