package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.UUID;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * A host thread that gives up waiting for a measurement (without stopping
 * it) and calls nMeasure again, in one host process at the default timing:
 * a failed call leaves the thread's interrupt flag as it was, and after a
 * successful one the thread's first wake-up is that call's own
 * measurement's, exactly once, whatever became of the earlier measurement.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class MeasureAgainTest {
    /** Measured twice in a row, then unplugged while the thread measures elsewhere. */
    static final String B = "AGAN00001";
    /** Unplugged while its measurement runs. */
    static final String X = "AGAN00002";
    /** Its measurement completes after the thread gave up on it. */
    static final String Y = "AGAN00003";
    static final String OWNER = "1 ";
    /** Calibration-intensity spectra (type 5) of the given integration time, one scan. */
    static final String SHORT = " 5 400 700 10 1 0 0";
    static final String SECONDS = " 5 400 700 1500 1 0 0";
    static final String ENDLESS = " 5 400 700 10 100000 0 0";
    static final String DARK = " 0 400 700 10 1 0 0";
    static final int INTENSITY = 5;
    /** Longer than a wake-up takes from its measurement's spectrum or removal to the thread. */
    static final long SETTLE_MS = 300;
    static final long BOUND_MS = 60_000;
    static final long POLL_MS = 50;

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);
    Child host;

    @BeforeAll
    void start() throws Exception {
        host = EndInCallbackTest.activatedHx2040Host(suffix, B, X, Y);
    }

    @AfterAll
    void end() throws IOException {
        try {
            host.run("tesk nExit 1");
            host.close();
        } finally {
            SharedObjects.remove(suffix);
        }
    }

    long now() throws IOException {
        return Long.parseLong(host.run("now"));
    }

    /** The time stamp of `serial`'s spectrum of `type` (it must have one). */
    long stamp(String serial, int type) throws IOException {
        String stamp = host.run("stamp " + serial + " " + type);
        assertNotEquals("null", stamp, serial + " has no spectrum of type " + type);
        return Long.parseLong(stamp);
    }

    /** The thread's next wake-up is the measurement started at `since`, and no other follows. */
    void wokenOnceBy(String serial, long since, String at) throws IOException {
        assertEquals("interrupted", host.run("wait"), at + ": the wake-up");
        long stamp = stamp(serial, INTENSITY);
        assertTrue(stamp >= since, at + ": the spectrum is " + (since - stamp) + " ms older than the call");
        assertEquals("quiet", host.run("quiet " + SETTLE_MS), at + ": a second wake-up");
    }

    /** Waits (bounded) until deviceRemoved announced `serial`. */
    void removedUntil(String serial) throws Exception {
        long end = System.currentTimeMillis() + BOUND_MS;
        StringBuilder removed = new StringBuilder();
        while (removed.indexOf(serial) < 0) {
            assertTrue(System.currentTimeMillis() < end, "deviceRemoved " + serial + ": " + removed);
            removed.append(host.run("tesk removed"));
            Thread.sleep(POLL_MS);
        }
    }

    /** Waits (bounded) until `serial`'s spectrum of `type` is one made since `since`. */
    void filledSince(String serial, int type, long since) throws Exception {
        long end = System.currentTimeMillis() + BOUND_MS;
        String stamp;
        do {
            stamp = host.run("stamp " + serial + " " + type);
            if (!stamp.equals("null") && Long.parseLong(stamp) >= since) {
                return;
            }
            Thread.sleep(POLL_MS);
        } while (System.currentTimeMillis() < end);
        throw new AssertionError(serial + "'s spectrum of type " + type + " stays " + stamp);
    }

    @Test
    @Order(1)
    void measuringTheSameDeviceAgainIsWokenByTheNewMeasurement() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SECONDS));
        assertEquals("0", host.run("tesk nMeasure " + OWNER + B + " thread"));
        assertEquals("quiet", host.run("quiet 500"), "the host gives up");
        assertEquals("0", host.run("tesk nMeasure " + OWNER + B + " thread"));
        long returned = now();
        assertEquals("false", host.run("interrupted"), "the flag as the call returns");
        // The new measurement completes after its call returned.
        wokenOnceBy(B, returned, "the second measurement");
    }

    @Test
    @Order(2)
    void aRemovalOfTheDeviceGivenUpIsNoWakeUpForTheNextMeasurement() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + X + ENDLESS));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SHORT));
        assertEquals("0", host.run("tesk nMeasure " + OWNER + X + " thread"));
        assertEquals("quiet", host.run("quiet 800"), "the host gives up");
        long called = now();
        assertEquals("true", host.run("sim unplug " + X));
        assertEquals("0", host.run("tesk nMeasure " + OWNER + B + " thread"));
        wokenOnceBy(B, called, "the measurement after the removal");
        // The removal's wake-up would come before its deviceRemoved.
        removedUntil(X);
        assertEquals("false", host.run("interrupted"), "the removal's wake-up");
    }

    @Test
    @Order(3)
    void aFailedMeasurementIsNotWokenByTheOneGivenUp() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + Y + SECONDS));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + DARK));
        long started = now();
        assertEquals("0", host.run("tesk nMeasure " + OWNER + Y + " thread"));
        assertEquals("quiet", host.run("quiet 500"), "the host gives up");
        assertEquals("true", host.run("sim unplug " + B));
        assertNotEquals("0", host.run("tesk nMeasure " + OWNER + B + " thread"), "the start on the lost device");
        assertEquals("false", host.run("interrupted"), "the flag as the call returns");
        // The measurement given up completes and fills its spectrum, waking nobody.
        filledSince(Y, INTENSITY, started);
        assertEquals("quiet", host.run("quiet " + SETTLE_MS), "the given-up measurement's wake-up");
    }
}
