package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * The host of the interrupt handler tests: a host process of its own at the default timing
 * whose measuring thread is a Thread subclass whose interrupt() calls native methods
 * ({@link Handlers}), and the checks they share: host calls return promptly (never after
 * the entry mutex's time-out), nExit ends in its usual time, and a measurement wakes its
 * own thread once, with its own spectrum.
 */
abstract class InterruptHandlerHost {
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

    /** The earlier wake-up lands on the thread, which then measures B and is woken by B alone. */
    void theEarlierWakeUpLandsAndBIsMeasured() throws IOException {
        assertEquals("interrupted", host.run("handler do wait"), "the earlier wake-up");
        long since = now();
        prompt("0", "handler do tesk nMeasure " + OWNER + B + " handling");
        handlingWokenBy(B, since);
        handlingQuiet();
    }
}
