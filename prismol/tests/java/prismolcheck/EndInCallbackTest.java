package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * nExit called as a device callback's handler begins, in a host process of
 * its own at the default timing, with the handler calling a native method
 * on the callback's thread (as soon as the end holds the entry mutex, or
 * 300 ms in) and a third thread calling the list natives meanwhile: the end
 * returns in its usual time, the handler's call answers promptly as a call
 * on the ended instance, and no host call waits for the entry mutex's
 * time-out.
 */
class EndInCallbackTest {
    static final String RESERVED = "ENDC00001";
    static final String OTHER = "ENDC00002";
    static final String ARRIVING = "ENDC00003";
    /** The end's usual time, with room for a loaded machine (the mutex's time-out is 60 s). */
    static final long END_BOUND_MS = 8_000;
    /** Long enough for the end, begun as the handler began, to hold the entry mutex. */
    static final String ENTERED_MS = "100";
    /** What "promptly" means for the handler's call. */
    static final long PROMPT_MS = 1_000;

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    static Child defaultTimingHost(String suffix) throws IOException {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        environment.put("SYSTEM_TIMING", "");
        return new Child(environment);
    }

    /**
     * A host at the default timing whose simulated HX2040 devices (plugged in the order given)
     * are listed, reserved by owner 1 and activated.
     */
    static Child activatedHx2040Host(String suffix, String... serials) throws IOException {
        Child host = defaultTimingHost(suffix);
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

    // Each row in a host process of its own, side by side.
    @Execution(ExecutionMode.CONCURRENT)
    @ParameterizedTest(name = "{0}, the handler calling {2} ms in")
    @CsvSource({
        "removed, nUnReserveSpectrometer 1 " + RESERVED + ", " + ENTERED_MS,
        "added, nReserveSpectrometer 1 " + ARRIVING + ", 300",
    })
    void theEndDuringAHandlerThatCallsANativeReturnsInItsUsualTime(String callback, String call, long delayMs)
            throws Exception {
        try (Child host = defaultTimingHost(suffix)) {
            assertEquals("true", host.run("sim plugHx2040 " + RESERVED + " 1"));
            assertEquals("true", host.run("sim plugHx2040 " + OTHER + " 2"));
            assertEquals("1", host.run("tesk nInit null null"));
            assertEquals("true", host.run("tesk nReserveSpectrometer 1 " + RESERVED));
            assertEquals("true", host.run("tesk nActivate 1 " + RESERVED));
            assertEquals("installed", host.run("endinhandler " + callback + " " + delayMs + " tesk " + call));
            assertEquals("polling", host.run("poll start"));
            if (callback.equals("removed")) {
                assertEquals("true", host.run("sim unplug " + RESERVED));
            } else {
                assertEquals("true", host.run("sim plugHx2040 " + ARRIVING + " 3"));
            }
            String[] handled = Bridge.words(host.run("handled"));
            long longestListCallMs = Long.parseLong(host.run("poll stop"));
            assertEquals(4, handled.length, String.join(" ", handled));
            assertEquals("false", handled[0], "the handler's call answers as on an ended instance");
            assertTrue(Long.parseLong(handled[1]) < PROMPT_MS, "the handler's call took " + handled[1] + " ms");
            assertEquals("true", handled[2], "nExit");
            assertTrue(Long.parseLong(handled[3]) < END_BOUND_MS + delayMs, "nExit took " + handled[3] + " ms");
            assertTrue(longestListCallMs < END_BOUND_MS + delayMs, "a list call took " + longestListCallMs + " ms");
            assertEquals("[]", host.run("tesk nGetAllSerialNumbersOfSpectrometers"));
        }
    }
}
