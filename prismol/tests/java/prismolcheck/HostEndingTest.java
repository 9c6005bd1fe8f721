package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * Hosts that end as applications end: every combination of the ending
 * (return from main, System.exit(0), Runtime.halt(0)), nExit called or
 * not, logging from a file or not configured, and the device (none, an
 * activated HX2040, one measuring, an activated HX110), each a host JVM of
 * its own (run side by side).  Each ends with its own status, by no signal
 * and within its bound, leaves no JVM error file, and the lines logged
 * before its end are in its log file.
 */
class HostEndingTest {
    static final String[] ENDINGS = {"return", "exit", "halt"};
    static final boolean[] EXIT_CALLED = {true, false};
    static final boolean[] LOG_FILE = {true, false};
    static final String[] DEVICES = {"none", "hx2040", "hx2040-measuring", "hx110"};
    static final long END_BOUND_SECONDS = 120;
    static final String LOG_FILE_NAME = "bridge.log";
    static final String CONFIGURATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
            + "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
            + "    <param name=\"File\" value=\"${korvald.logs}/" + LOG_FILE_NAME + "\"/>\n"
            + "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
            + "      <param name=\"ConversionPattern\" value=\"%p %c %m%n\"/>\n"
            + "    </layout>\n"
            + "  </appender>\n"
            + "  <root>\n"
            + "    <priority value=\"all\"/>\n"
            + "    <appender-ref ref=\"file\"/>\n"
            + "  </root>\n"
            + "</log4j:configuration>\n";

    static final ExecutorService HOSTS =
            Executors.newFixedThreadPool(Math.max(2, Math.min(8, Runtime.getRuntime().availableProcessors())));

    @TempDir
    static Path folder;

    @AfterAll
    static void endPool() {
        HOSTS.shutdownNow();
    }

    /** How one host ended. */
    record Ending(int status, String output, Path directory, Path logs) {}

    static Path configuration(Path directory, String name) throws IOException {
        Path file = directory.resolve(name);
        Files.writeString(file, CONFIGURATION, StandardCharsets.UTF_8);
        return file;
    }

    /**
     * Runs EndingHost with these arguments in a folder of its own, with its
     * own shared objects and JVM error file place; ends it (and fails) when
     * it does not end in time.
     */
    static Ending run(String name, String ending, boolean callExit, String config, Path logs, String device)
            throws Exception {
        return run(name, logs, EndingHost.class.getName(), ending, String.valueOf(callExit),
                config == null ? "-" : config, logs.toString(), device);
    }

    /** The same for any host class and its arguments. */
    static Ending run(String name, Path logs, String host, String... arguments) throws Exception {
        Path directory = Files.createDirectories(folder.resolve(name));
        Files.createDirectories(logs);
        String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-XX:ErrorFile=" + directory.resolve("hs_err_pid%p.log"),
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", Child.classPath(), host));
        command.addAll(List.of(arguments));
        ProcessBuilder builder = new ProcessBuilder(command).directory(directory.toFile()).redirectErrorStream(true);
        Map<String, String> environment = builder.environment();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        environment.put("LC_ALL", "C.UTF-8");
        String timing = System.getenv("SYSTEM_TIMING");
        environment.put("SYSTEM_TIMING", (timing == null || timing.isEmpty() ? "" : timing + ";")
                + "prismol.logShutdownPause=1;prismol.shutterSettle=1;hx110.usbReceivePause=1;hx110.idleWait=100");
        Path output = directory.resolve("output.txt");
        builder.redirectOutput(output.toFile());
        Process process = builder.start();
        try {
            if (!process.waitFor(END_BOUND_SECONDS, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
                throw new AssertionError(name + ": the host did not end within " + END_BOUND_SECONDS + " s");
            }
            return new Ending(process.exitValue(), Files.readString(output, StandardCharsets.UTF_8), directory, logs);
        } finally {
            try (Stream<Path> shared = Files.list(Paths.get("/dev/shm"))) {
                for (Path object : (Iterable<Path>) shared::iterator) {
                    if (object.getFileName().toString().endsWith(suffix)) Files.deleteIfExists(object);
                }
            }
        }
    }

    /** What every host's end must show. */
    static void assertEndedCleanly(String name, Ending end) throws IOException {
        assertEquals(0, end.status(), name + " ended with " + end.status() + ":\n" + end.output());
        assertTrue(end.output().contains("ending\n"), name + " did not reach its end:\n" + end.output());
        assertFalse(end.output().contains("in native method"), name + ": JNI check:\n" + end.output());
        try (Stream<Path> files = Files.list(end.directory())) {
            assertFalse(files.anyMatch(f -> f.getFileName().toString().startsWith("hs_err")),
                    name + " left a JVM error file:\n" + end.output());
        }
    }

    static String logOf(Ending end) throws IOException {
        Path log = end.logs().resolve(LOG_FILE_NAME);
        assertTrue(Files.exists(log), "no log file " + log);
        return Files.readString(log, StandardCharsets.UTF_8);
    }

    @TestFactory
    Stream<DynamicTest> everyEndingIsClean() throws Exception {
        Path config = configuration(Files.createDirectories(folder.resolve("config")), "bridge-log.xml");
        List<DynamicTest> tests = new ArrayList<>();
        for (String ending : ENDINGS) {
            for (boolean callExit : EXIT_CALLED) {
                for (boolean logFile : LOG_FILE) {
                    for (String device : DEVICES) {
                        String name = ending + (callExit ? "-nExit" : "") + (logFile ? "-logfile" : "-nolog") + "-"
                                + device;
                        Path logs = folder.resolve(name).resolve("logs");
                        Future<Ending> end = HOSTS.submit(() -> run(name, ending, callExit,
                                logFile ? config.toString() : null, logs, device));
                        tests.add(DynamicTest.dynamicTest(name, () -> {
                            Ending ended = end.get();
                            assertEndedCleanly(name, ended);
                            if (!logFile) {
                                assertFalse(Files.exists(logs.resolve(LOG_FILE_NAME)), name);
                                return;
                            }
                            String log = logOf(ended);
                            List<String> expected = new ArrayList<>(List.of("nInit -- Eintritt",
                                    "init 1 -- HMQ-Kommunikation gestartet, " + (device.equals("none") ? 0 : 1)
                                            + " Spektrometer gefunden",
                                    "nGetAllSerialNumbersOfSpectrometers -- Eintritt", "Log4c vor shutdown"));
                            if (!device.equals("none")) expected.add("nActivate -- Eintritt");
                            if (device.equals("hx2040-measuring")) {
                                expected.add("measure -- Spektrometer " + EndingHost.HX2040 + " Spektrentyp 0");
                            }
                            if (callExit) expected.add("exit 1 -- HMQ-Kommunikation beendet");
                            for (String line : expected) {
                                assertTrue(log.contains(line), name + ": \"" + line + "\" not logged:\n" + log);
                            }
                        }));
                    }
                }
            }
        }
        return tests.stream();
    }

    /**
     * A result class that cannot be found answers null with its log line
     * and the host's error, and is looked for again by the next call, which
     * finds it in the package's own loader; once found it is kept.
     */
    @Test
    void aResultClassNotFoundIsLookedForAgain() throws Exception {
        Path directory = Files.createDirectories(folder.resolve("gated-files"));
        Path config = configuration(directory, "bridge-log.xml");
        Path logs = directory.resolve("logs");
        Ending end = run("gated", logs, GatedHost.class.getName(), config.toString(), logs.toString());
        assertEndedCleanly("gated", end);
        String dark = GatedHost.DARK_SPECTRUM;
        assertTrue(end.output().contains("NoClassDefFoundError\n" + dark + " true\n" + dark + " true\nending\n"),
                end.output());
        String missing = "nGetSpectrum -- Klasse " + dark.replace('.', '/') + " nicht gefunden";
        String log = logOf(end);
        assertEquals(1, log.split(java.util.regex.Pattern.quote(missing), -1).length - 1, log);
    }

    /**
     * Paths are file names: a configuration file or a log directory whose
     * name holds a character outside the BMP is the one used.
     */
    @Test
    void pathsOutsideTheBasicPlaneNameTheirFiles() throws Exception {
        String[][] cases = {
            {"config-\uD834\uDD1E.xml", "logs"},
            {"config.xml", "logs-\uD83D\uDE00"},
        };
        for (String[] names : cases) {
            String name = "paths-" + (names[1].equals("logs") ? "config" : "logs");
            Path directory = Files.createDirectories(folder.resolve(name + "-files"));
            Path config = configuration(directory, names[0]);
            Path logs = directory.resolve(names[1]);
            Ending end = run(name, "exit", false, config.toString(), logs, "none");
            assertEndedCleanly(name, end);
            String log = logOf(end);
            assertTrue(log.contains("nInit -- Eintritt") && log.contains("Log4c vor shutdown"), name + ":\n" + log);
        }
    }
}
