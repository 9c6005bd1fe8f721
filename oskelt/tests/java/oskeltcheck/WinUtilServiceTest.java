package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * startService and stopService against a stand-in systemd (python-dbusmock
 * with our template) on a private bus that the test starts and stops.
 */
class WinUtilServiceTest {
    private static final String PYTHON = "/usr/bin/python3";
    private static final long SECOND_USEC = 1_000_000L;
    private static Process daemon;
    private static Process mock;
    private static String address;

    @BeforeAll
    static void startBus() throws Exception {
        String dbus = ChildJvm.env("OSKELT_TEST_DBUS");
        daemon = new ProcessBuilder("/usr/bin/dbus-daemon", "--config-file=" + dbus + "/system-bus.conf",
                "--nofork", "--print-address=1").redirectError(ProcessBuilder.Redirect.DISCARD).start();
        BufferedReader reader = new BufferedReader(
                new InputStreamReader(daemon.getInputStream(), StandardCharsets.UTF_8));
        address = reader.readLine();
        assertTrue(address != null && address.startsWith("unix:"), "no bus address");
        ProcessBuilder mockBuilder = new ProcessBuilder(PYTHON, "-m", "dbusmock", "--system", "-t",
                dbus + "/systemd_manager.py").redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.DISCARD);
        mockBuilder.environment().put("DBUS_SYSTEM_BUS_ADDRESS", address);
        mock = mockBuilder.start();
        // Ready once a unit can be added (bounded: the stand-in may take a moment to start).
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (addUnit("probe.service", "inactive", "", "", 0, 0) == 0) {
                return;
            }
            Thread.sleep(50);
        }
        throw new AssertionError("the systemd stand-in did not start");
    }

    @AfterAll
    static void stopBus() throws InterruptedException {
        for (Process p : new Process[] {mock, daemon}) {
            if (p != null) {
                p.destroy();
                p.waitFor(10, TimeUnit.SECONDS);
            }
        }
    }

    private static int addUnit(String name, String state, String start, String stop, long startUsec,
            long stopUsec) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(PYTHON, ChildJvm.env("OSKELT_TEST_DBUS") + "/control.py",
                name, state, start, stop, Long.toString(startUsec), Long.toString(stopUsec))
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD);
        builder.environment().put("DBUS_SYSTEM_BUS_ADDRESS", address);
        Process process = builder.start();
        assertTrue(process.waitFor(60, TimeUnit.SECONDS));
        return process.exitValue();
    }

    private static String probe(String... actions) throws Exception {
        String[] args = actions.clone();
        for (int i = 1; i < args.length; i += 2) {
            args[i] = ChildJvm.hex(args[i]);
        }
        // The wait loop's sleeps shortened a thousandfold.
        return ChildJvm.run(ServiceProbe.class,
                Map.of("DBUS_SYSTEM_BUS_ADDRESS", address, "SYSTEM_TIMING", "scale=0.001"), List.of(), args);
    }

    @Test
    void startsAndStopsUnits() throws Exception {
        assertEquals(0, addUnit("stepper.service", "inactive", "inactive+job,activating,active",
                "active+job,deactivating,inactive", 90 * SECOND_USEC, 90 * SECOND_USEC));
        assertEquals(0, addUnit("running.service", "active", "active", "inactive", SECOND_USEC, SECOND_USEC));
        assertEquals(String.join("\n", "start=true", "start=false", "stop=true", "stop=false",
                "start=false", "stop=true") + "\n",
                probe("start", "stepper", "start", "stepper.service", "stop", "stepper", "stop", "stepper",
                        "start", "running", "stop", "running.service"));
    }

    @Test
    void refusesInvalidAndUnknownNames() throws Exception {
        assertEquals(String.join("\n", "start=false", "start=false", "stop=false", "start=false",
                "start=false") + "\n",
                probe("start", "missing", "start", "a b", "stop", "x.socket", "start", "../x", "start", "<null>"));
    }

    @Test
    void givesUpOnAUnitStuckInActivating() throws Exception {
        // A 50 ms wait hint: 1 ms sleeps (1000 ms scaled) until it has passed.
        assertEquals(0, addUnit("stuck.service", "inactive", "inactive+job,activating", "", 50_000L, 0));
        assertEquals("start=false\n", probe("start", "stuck"));
        assertTrue(new File(ChildJvm.env("OSKELT_TEST_DBUS")).isDirectory());
    }
}
