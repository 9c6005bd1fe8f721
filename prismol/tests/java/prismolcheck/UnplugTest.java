package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * A simulated HX2040 unplugged while a host thread waits for its
 * measurement, in a host process of its own: the removal ends the wait and
 * is announced, and after the device is back the next measurement runs.
 */
class UnplugTest {
    static final String SERIAL = "UNPL00001";
    static final String OWNER = "1 " + SERIAL;
    static final long BOUND_MS = 60_000;
    static final long POLL_MS = 50;
    // Calibration-intensity spectra of the whole detector; the first takes
    // far longer than the test (10 ms x 100000 averages).
    /** A run that cannot end before the device goes, of the spectrum type given in front. */
    static final String ENDLESS_RUN = " 400 700 10 100000 0 0";
    static final String ENDLESS = " 5" + ENDLESS_RUN;
    /**
     * The types of the interrupted runs, cycle by cycle: a dark run's
     * completion reopens the shutter, which fails on the lost device.
     */
    static final int[] UNPLUGGED_TYPES = {0, 5, 0};
    static final String SHORT = " 5 400 700 10 1 0 0";
    /**
     * A dark of 5000 ms: the start closes the shutter and waits for it
     * (2 s) before it starts the device.
     */
    static final String DARK = " 0 400 700 5000 1 0 0";
    /**
     * The unplug falls this far into the shutter's wait; the removal reaches
     * the bridge within milliseconds, long before the wait is over.
     */
    static final long INTO_SHUTTER_WAIT_MS = 500;
    static final int CYCLES = 3;

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    /** Runs `line` until it answers `wanted` (bounded); the last answer. */
    static String until(Child host, String line, String wanted) throws Exception {
        long end = System.currentTimeMillis() + BOUND_MS;
        String answer;
        do {
            answer = host.run(line);
            if (answer.equals(wanted)) {
                return answer;
            }
            Thread.sleep(POLL_MS);
        } while (System.currentTimeMillis() < end);
        return answer;
    }

    /**
     * Activates the device again once it is back (bounded): an activation
     * that comes before the bridge has seen the device arrive fails and
     * gives up the reservation, which a host then takes again.
     */
    static String activateAgain(Child host) throws Exception {
        long end = System.currentTimeMillis() + BOUND_MS;
        String answer;
        do {
            answer = host.run("tesk nActivate " + OWNER);
            if (answer.equals("true")) {
                return answer;
            }
            host.run("tesk nReserveSpectrometer " + OWNER);
            Thread.sleep(POLL_MS);
        } while (System.currentTimeMillis() < end);
        return answer;
    }

    /** Collects the serial numbers the removal callback received until it holds `serial` (bounded). */
    static String removedUntil(Child host, String serial) throws Exception {
        return callbacksUntil(host, "removed", serial);
    }

    /** Collects the serial numbers the arrival callback received until it holds `serial` (bounded). */
    static String addedUntil(Child host, String serial) throws Exception {
        return callbacksUntil(host, "added", serial);
    }

    static String callbacksUntil(Child host, String callback, String serial) throws Exception {
        long end = System.currentTimeMillis() + BOUND_MS;
        StringBuilder seen = new StringBuilder();
        do {
            seen.append(host.run("tesk " + callback));
            if (seen.indexOf(serial) >= 0) {
                break;
            }
            Thread.sleep(POLL_MS);
        } while (System.currentTimeMillis() < end);
        return seen.toString();
    }

    Child start(String... serials) throws Exception {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        Child host = new Child(environment);
        for (int i = 0; i < serials.length; i++) {
            assertEquals("true", host.run("sim plugHx2040 " + serials[i] + " " + (i + 1)));
        }
        assertEquals("1", host.run("tesk nInit null null"));
        for (String serial : serials) {
            assertEquals("true", host.run("tesk nReserveSpectrometer 1 " + serial));
            assertEquals("true", host.run("tesk nActivate 1 " + serial));
        }
        return host;
    }

    @Test
    void unplugEndsTheWaitAndTheNextMeasurementRunsAfterReplug() throws Exception {
        try (Child host = start(SERIAL)) {
            for (int cycle = 0; cycle < CYCLES; cycle++) {
                String at = "cycle " + cycle + ": ";
                // The host's thread waits for a measurement that cannot end
                // before the device goes.
                String endless = " " + UNPLUGGED_TYPES[cycle % UNPLUGGED_TYPES.length] + ENDLESS_RUN;
                assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + endless), at + "prepare");
                assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"), at + "measure");
                assertEquals("true", host.run("sim unplug " + SERIAL), at + "unplug");
                assertEquals("interrupted", host.run("wait"), at + "the removal ends the wait");
                assertTrue(removedUntil(host, SERIAL).contains(SERIAL), at + "deviceRemoved");
                assertEquals("true", host.run("sim replug " + SERIAL), at + "replug");

                assertEquals("true", activateAgain(host), at + "activate after replug");
                assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + SHORT), at + "prepare after replug");
                assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"), at + "measure after replug");
                assertEquals("interrupted", host.run("wait"), at + "the measurement completes");
            }
            assertEquals("true", host.run("tesk nExit 1"));
        }
    }

    /**
     * An unplug during the shutter's wait of a dark: the removal is
     * announced while nMeasure still runs, the start then fails, and the
     * calling thread's interrupt flag is as it was before the call (clear,
     * then set), also once the removal has been delivered.  A measurement
     * that did start is still woken by the unplug.
     */
    @Test
    void aFailedMeasurementLeavesItsThreadAsItWasAndAStartedOneIsWoken() throws Exception {
        try (Child host = start(SERIAL)) {
            for (boolean interruptedBefore : new boolean[] {false, true}) {
                String at = "interrupted before: " + interruptedBefore + ": ";
                if (interruptedBefore) {
                    assertEquals("true", host.run("sim replug " + SERIAL), at + "replug");
                    assertEquals("true", activateAgain(host), at + "activate after replug");
                }
                assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + DARK), at + "prepare");
                host.run("tesk removed");
                assertEquals("scheduled", host.run("later " + INTO_SHUTTER_WAIT_MS + " sim unplug " + SERIAL));
                if (interruptedBefore) {
                    host.run("interruptself");
                }
                String measured = host.run("tesk nMeasure " + OWNER + " thread");
                assertTrue(host.run("tesk removed").contains(SERIAL), at + "removed during nMeasure");
                assertNotEquals("0", measured, at + "the start fails");
                assertEquals("true", host.run("joined"), at + "unplug");
                assertEquals(String.valueOf(interruptedBefore), host.run("interrupted"), at + "the interrupt flag");
            }
            assertEquals("true", host.run("sim replug " + SERIAL));
            assertEquals("true", activateAgain(host));
            assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + ENDLESS));
            assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"));
            assertEquals("true", host.run("sim unplug " + SERIAL));
            assertEquals("interrupted", host.run("wait"), "the removal ends the wait");
            assertEquals("false", host.run("interrupted"));
            assertEquals("true", host.run("tesk nExit 1"));
        }
    }

    @Test
    void anotherDeviceUnpluggedLeavesTheMeasurementRunning() throws Exception {
        String other = "UNPL00002";
        try (Child host = start(SERIAL, other)) {
            assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + ENDLESS));
            assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"));
            assertEquals("true", host.run("sim unplug " + other));
            String removed = removedUntil(host, other);
            assertTrue(removed.contains(other) && !removed.contains(SERIAL), removed);
            // The measuring device stays activated and its run goes on until
            // the host stops it.
            assertEquals("[]", host.run("tesk removed"));
            assertEquals("0", host.run("tesk nStopMeasuring " + OWNER));
            assertEquals("interrupted", host.run("wait"));
            assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + SHORT));
            assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"));
            assertEquals("interrupted", host.run("wait"));
            assertEquals("true", host.run("tesk nExit 1"));
        }
    }
}
