package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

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
class InterruptHandlerTest extends InterruptHandlerHost {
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
