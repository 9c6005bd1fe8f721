package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A thread that measures again while its earlier measurement's wake-up is still being
 * delivered, slowly or behind a host monitor, or while a completion of a stopped
 * measurement still waits in the window's queue: the new measurement is woken by its own
 * end alone, and no call waits for host code without bound.
 */
class EarlierWakeUpTest extends InterruptHandlerHost {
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
}
