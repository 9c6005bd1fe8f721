package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A host whose measuring thread is a Thread subclass whose interrupt()
 * calls native methods ({@link Handlers}), in a host process of its own at
 * the default timing: the natives called from interrupt() and every other
 * host call meanwhile return promptly (never after the entry mutex's
 * time-out), nExit ends in its usual time, and every measurement wakes its
 * own thread once, with its own spectrum.
 */
class InterruptHandlerTest {
    static final String A = "INTR00001";
    static final String B = "INTR00002";
    static final String C = "INTR00003";
    static final String OWNER = "1 ";
    /** Calibration-intensity spectra (type 5), one scan; or so many that they do not end by themselves. */
    static final String SHORT = " 5 400 700 10 1 0 0";
    /** Long enough for the thread to have taken its earlier wake-up before this one comes. */
    static final String SECONDS = " 5 400 700 1500 1 0 0";
    static final String ENDLESS = " 5 400 700 10 100000 0 0";
    static final int INTENSITY = 5;
    /** What "promptly" means for a host call (the entry mutex's time-out is 60 s). */
    static final long PROMPT_MS = 5_000;
    /** The end's usual time, with room for a loaded machine. */
    static final long END_BOUND_MS = 8_000;
    /** How long interrupt() waits before its native call, for the other thread to be on its way. */
    static final String HANDLER_DELAY_MS = "300";
    /** Longer than a wake-up takes from its measurement's spectrum to the thread. */
    static final long SETTLE_MS = 300;
    /** A measurement the thread gives up on before it completes. */
    static final String GIVEN_UP = " 5 400 700 400 1 0 0";
    /** The wait of a native call for the entry mutex. */
    static final long ENTRY_WAIT_MS = 60_000;

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);
    Child host;

    @BeforeEach
    void start() throws Exception {
        host = EndInCallbackTest.activatedHx2040Host(suffix, A, B, C);
        assertEquals("started", host.run("handler start"));
    }

    @AfterEach
    void end() throws IOException {
        try {
            long ms = timed("tesk nExit 1").ms;
            assertTrue(ms < END_BOUND_MS, "nExit took " + ms + " ms");
        } finally {
            try {
                // A host that hangs is killed by its close.
                host.close();
            } finally {
                SharedObjects.remove(suffix);
            }
        }
    }

    static final class Timed {
        final String answer;
        final long ms;

        Timed(String answer, long ms) {
            this.answer = answer;
            this.ms = ms;
        }
    }

    Timed timed(String line) throws IOException {
        long start = System.nanoTime();
        String answer = host.run(line);
        return new Timed(answer, (System.nanoTime() - start) / 1_000_000);
    }

    /** Runs a host call that must answer `expected` promptly. */
    void prompt(String expected, String line) throws IOException {
        Timed call = timed(line);
        assertEquals(expected, call.answer, line);
        assertTrue(call.ms < PROMPT_MS, line + " took " + call.ms + " ms");
    }

    long now() throws IOException {
        return Long.parseLong(host.run("now"));
    }

    long stamp(String serial) throws IOException {
        String stamp = host.run("stamp " + serial + " " + INTENSITY);
        assertNotEquals("null", stamp, serial + " has no spectrum");
        return Long.parseLong(stamp);
    }

    /**
     * interrupt()'s native call has returned promptly, on the thread itself
     * or another (`where`); its answer.
     */
    String handledPromptly(String where) throws IOException {
        String[] handled = Bridge.words(host.run("handler handled"));
        assertEquals(3, handled.length, String.join(" ", handled));
        assertTrue(Long.parseLong(handled[1]) < PROMPT_MS, "interrupt()'s native took " + handled[1] + " ms");
        assertEquals(where, handled[2], "where interrupt() ran");
        return handled[0];
    }

    /** The measuring thread's next wake-up is the measurement of `serial` started at `since` or later. */
    void handlingWokenBy(String serial, long since) throws IOException {
        assertEquals("interrupted", host.run("handler do wait"), serial + "'s wake-up");
        long stamp = stamp(serial);
        assertTrue(stamp >= since, serial + "'s spectrum is " + (since - stamp) + " ms older than its start");
    }

    void handlingQuiet() throws IOException {
        assertEquals("quiet", host.run("handler do quiet " + SETTLE_MS), "a further wake-up");
    }

    @Test
    void interruptOfACompletionStartsTheNextMeasurement() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SHORT));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SECONDS));
        assertEquals("installed", host.run("handler oninterrupt 0 tesk nMeasure " + OWNER + B + " handling"));
        long since = now();
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        handlingWokenBy(A, since);
        assertEquals("0", handledPromptly("other"), "nMeasure on the window thread");
        long first = stamp(A);
        handlingWokenBy(B, first);
        handlingQuiet();
    }

    @ParameterizedTest(name = "stopped by {0} thread")
    @ValueSource(strings = {"own", "other"})
    void interruptOfAStopStartsTheNextMeasurement(String stopper) throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + ENDLESS));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SECONDS));
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        assertEquals("installed", host.run("handler oninterrupt 0 tesk nMeasure " + OWNER + B + " handling"));
        long since = now();
        String stop = "tesk nStopMeasuring " + OWNER + A;
        Timed stopped = timed(stopper.equals("own") ? "handler do " + stop : stop);
        assertTrue(stopped.ms < PROMPT_MS, "nStopMeasuring took " + stopped.ms + " ms");
        assertEquals("0", handledPromptly(stopper), "nMeasure inside nStopMeasuring");
        // The stop's wake-up, then the next measurement's.
        if (stopper.equals("own")) {
            assertEquals("true", host.run("handler do interrupted"), "the stop's wake-up");
        } else {
            assertEquals("interrupted", host.run("handler do wait"), "the stop's wake-up");
        }
        handlingWokenBy(B, since);
        handlingQuiet();
    }

    @Test
    void interruptReadsItsSpectrumWhileAnotherThreadStartsAMeasurement() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SHORT));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + C + SHORT));
        assertEquals("installed", host.run("handler oninterrupt " + HANDLER_DELAY_MS + " tesk nGetSpectrum "
                + OWNER + A + " " + INTENSITY));
        long since = now();
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        assertEquals("begun", host.run("handler begun"));
        prompt("0", "tesk nMeasure " + OWNER + C + " thread");
        assertNotEquals("null", handledPromptly("other"), "interrupt()'s spectrum");
        handlingWokenBy(A, since);
        handlingQuiet();
        // The other thread is woken by its own measurement.
        assertEquals("interrupted", host.run("wait"), "the other thread's wake-up");
        assertTrue(stamp(C) >= since, "the other thread's spectrum");
        assertEquals("quiet", host.run("quiet " + SETTLE_MS), "the other thread's second wake-up");
    }

    /**
     * The thread measures A, prepared with B; A's wake-up, begun, takes HANDLER_DELAY_MS and
     * reads A's spectrum before it interrupts the thread.
     */
    void measureAWhoseWakeUpIsSlow() throws IOException {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SHORT));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SECONDS));
        assertEquals("installed", host.run("handler oninterrupt " + HANDLER_DELAY_MS + " tesk nGetSpectrum "
                + OWNER + A + " " + INTENSITY));
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        assertEquals("begun", host.run("handler begun"));
    }

    @Test
    void measuringAgainWhileTheEarlierWakeUpsInterruptCallsANative() throws Exception {
        measureAWhoseWakeUpIsSlow();
        // The thread gave up on A and measures B.
        long since = now();
        prompt("0", "handler do tesk nMeasure " + OWNER + B + " handling");
        assertNotEquals("null", handledPromptly("other"), "interrupt()'s spectrum");
        // The earlier wake-up, already on its way, landed before the call went on, and
        // nMeasure took its signal back: only the new measurement wakes the thread.
        assertEquals("false", host.run("handler do interrupted"), "the earlier wake-up");
        handlingWokenBy(B, since);
        handlingQuiet();
    }

    /** The earlier wake-up lands on the thread, which then measures B and is woken by B alone. */
    void theEarlierWakeUpLandsAndBIsMeasured() throws IOException {
        assertEquals("interrupted", host.run("handler do wait"), "the earlier wake-up");
        long since = now();
        prompt("0", "handler do tesk nMeasure " + OWNER + B + " handling");
        handlingWokenBy(B, since);
        handlingQuiet();
    }

    /**
     * The thread holds the host's manager monitor across its next nMeasure while its earlier
     * wake-up's interrupt(), made by a completion on the window thread or by another thread's
     * stop (which holds the entry mutex meanwhile), waits for that monitor: nMeasure starts
     * nothing and answers 4711 within the entry mutex's wait, the thread's interrupt status
     * untouched; the earlier wake-up lands once the monitor is free, and the bridge measures
     * again (the end's time is checked after each row).
     */
    @ParameterizedTest(name = "the earlier wake-up from {0}")
    @ValueSource(strings = {"a completion", "another thread's stop"})
    void measuringAgainWhileHoldingAMonitorTheEarlierWakeUpNeeds(String from) throws Exception {
        boolean stop = from.equals("another thread's stop");
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + (stop ? ENDLESS : GIVEN_UP)));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + SHORT));
        assertEquals("managed", host.run("handler manager"));
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        if (stop) {
            assertEquals("scheduled", host.run("later 100 tesk nStopMeasuring " + OWNER + A));
        }
        String[] held = Bridge.words(host.run("handler holding tesk nMeasure " + OWNER + B + " handling"));
        assertEquals(3, held.length, String.join(" ", held));
        assertEquals("4711", held[0], "nMeasure while the earlier wake-up waits for the monitor");
        assertTrue(Long.parseLong(held[1]) < ENTRY_WAIT_MS, "nMeasure took " + held[1] + " ms");
        assertEquals("false", held[2], "the thread's interrupt status after nMeasure");
        if (stop) {
            Timed joined = timed("joined");
            assertEquals("0", joined.answer, "nStopMeasuring");
            assertTrue(joined.ms < PROMPT_MS, "nStopMeasuring returned " + joined.ms + " ms after the monitor");
        }
        theEarlierWakeUpLandsAndBIsMeasured();
    }

    /**
     * Another thread starts a measurement for the thread while the thread's earlier wake-up is
     * being delivered: it cannot take that wake-up's signal back, so nMeasure starts nothing
     * and answers 4711 at once; the earlier wake-up lands, and the thread measures again.
     */
    @Test
    void measuringForAThreadWhoseEarlierWakeUpIsBeingDeliveredStartsNothing() throws Exception {
        measureAWhoseWakeUpIsSlow();
        Timed measured = timed("tesk nMeasure " + OWNER + B + " handling");
        assertEquals("4711", measured.answer, "nMeasure for the thread while its wake-up is delivered");
        assertTrue(measured.ms < PROMPT_MS, "nMeasure took " + measured.ms + " ms");
        assertNotEquals("null", handledPromptly("other"), "interrupt()'s spectrum");
        theEarlierWakeUpLandsAndBIsMeasured();
    }

    /**
     * A measurement completes while a deviceRemoved handler keeps the window thread, its
     * thread stops it and measures the same device again: the stopped measurement's
     * completion, queued before the new start, does not end the new measurement's wait.
     */
    @Test
    void aCompletionQueuedBeforeTheNextStartCompletesNoLaterMeasurement() throws Exception {
        long seconds = 1_500;
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SHORT));
        assertEquals("installed", host.run("slowremoved 700"));
        assertEquals("true", host.run("sim unplug " + C));
        assertEquals("begun", host.run("removedbegun"));
        prompt("0", "tesk nMeasure " + OWNER + A + " thread");
        assertEquals("quiet", host.run("quiet 100"), "a wake-up while the window thread is kept");
        prompt("0", "tesk nStopMeasuring " + OWNER + A);
        assertEquals("true", host.run("interrupted"), "the stop's wake-up");
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SECONDS));
        long since = now();
        prompt("0", "tesk nMeasure " + OWNER + A + " thread");
        assertEquals("interrupted", host.run("wait"), "the new measurement's wake-up");
        long wokenMs = now() - since;
        assertTrue(wokenMs >= seconds, "woken " + wokenMs + " ms after the start of a " + seconds + " ms measurement");
        assertTrue(stamp(A) >= since, "the new measurement's spectrum");
        assertEquals("quiet", host.run("quiet " + SETTLE_MS), "a second wake-up");
    }

    @Test
    void theEndWhileInterruptCallsAListNativeAndAnotherMeasurementWaits() throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + A + SHORT));
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + B + ENDLESS));
        assertEquals("installed", host.run("handler oninterrupt " + HANDLER_DELAY_MS
                + " tesk nGetAllSerialNumbersOfSpectrometers"));
        prompt("0", "tesk nMeasure " + OWNER + B + " thread");
        prompt("0", "handler do tesk nMeasure " + OWNER + A + " handling");
        assertEquals("begun", host.run("handler begun"));
        long start = System.nanoTime();
        assertEquals("scheduled", host.run("later 0 tesk nExit 1"));
        assertEquals("interrupted", host.run("wait"), "the waiting measurement's wake-up");
        long wokenMs = (System.nanoTime() - start) / 1_000_000;
        assertEquals("true", host.run("joined"), "nExit");
        long endMs = (System.nanoTime() - start) / 1_000_000;
        assertTrue(wokenMs < END_BOUND_MS, "the waiting thread was woken after " + wokenMs + " ms");
        assertTrue(endMs < END_BOUND_MS, "nExit took " + endMs + " ms");
        handledPromptly("other");
        assertEquals("interrupted", host.run("handler do wait"), "the completed measurement's wake-up");
        handlingQuiet();
        assertEquals("[]", host.run("tesk nGetAllSerialNumbersOfSpectrometers"));
    }
}
