package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Instances and processes of the bridge, each host process a child JVM over its own simulated devices. */
class LifecycleProcessTest {
    static final String A = "ABC000001";
    static final String B = "ABC000002";
    static final String BOTH = List.of(A, B).toString();

    /** The shared objects of this test: a name no other test uses. */
    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    Map<String, String> environment() {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        return environment;
    }

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    @Test
    void secondInstanceOfAProcessKeepsTheListAndTakesTheCallbacks() throws Exception {
        try (Child host = new Child(environment())) {
            assertEquals("1", host.run("tesk nInit null null"));
            assertEquals(BOTH, host.run("tesk added"));
            assertEquals("true", host.run("tesk nReserveSpectrometer 1 " + A));
            // No reset: the first instance's reservation stays; the announcements
            // go to the second instance's package.
            assertEquals("2", host.run("plov nInit - -"));
            assertEquals(BOTH, host.run("plov added"));
            assertEquals("[]", host.run("tesk added"));
            assertEquals("false", host.run("plov nReserveSpectrometer 2 " + A));
            assertEquals("true", host.run("plov nReserveSpectrometer 2 " + B));
            // The first instance's end gives up its spectrometers only.
            assertEquals("true", host.run("tesk nExit 1"));
            assertEquals("false", host.run("tesk nExit 1"));
            assertEquals("null", host.run("plov nSetStrobe 2 " + B + " 9"));
            assertEquals("9", host.run("plov nGetStrobe 2 " + B));
            assertEquals(BOTH, host.run("plov nGetAllSerialNumbersOfSpectrometers"));
            assertEquals("true", host.run("plov nReserveSpectrometer 2 " + A));
            // The last instance: the list is reset and the communications end.
            assertEquals("true", host.run("plov nExit 2"));
            assertEquals("[]", host.run("plov nGetAllSerialNumbersOfSpectrometers"));
            assertEquals("0", host.run("tesk nInit null null"));
        }
    }

    @Test
    void initExTakesItsTextsInTheOtherOrder(@TempDir Path logs) throws Exception {
        Path config = logs.resolve("log.xml");
        Files.writeString(config, String.join("\n",
            "<?xml version=\"1.0\"?>",
            "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">",
            "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">",
            "    <param name=\"File\" value=\"${korvald.logs}/bridge.log\"/>",
            "    <layout class=\"org.apache.log4j.PatternLayout\"><param name=\"ConversionPattern\" value=\"%c %m%n\"/></layout>",
            "  </appender>",
            "  <root><priority value=\"all\"/><appender-ref ref=\"file\"/></root>",
            "</log4j:configuration>", ""), StandardCharsets.UTF_8);
        try (Child host = new Child(environment())) {
            assertEquals("1", host.run("tesk nInitEx " + logs + " " + config + " 12345"));
            assertEquals("true", host.run("tesk nReserveSpectrometer 1 " + A));
            // The smoothing width reaches the set-up as its low 16 bits.
            host.run("tesk nPrepareMeasure 1 " + A + " 0 400 700 10 1 70000 0");
        }
        String log = Files.readString(logs.resolve("bridge.log"), StandardCharsets.UTF_8);
        assertTrue(log.contains("Prismol.JNICalls nInitEx -- Eintritt"), log);
        assertTrue(log.contains("Average: 1, Smooth 4464"), log);
    }

    @Test
    void withoutTheCalibrationLibraryNoInstanceStarts(@TempDir Path copy) throws Exception {
        // The libraries without the calibration library, in a folder of their own.
        try (Stream<Path> libraries = Files.list(Paths.get(System.getProperty("java.library.path")))) {
            for (Path library : (Iterable<Path>) libraries::iterator) {
                String name = library.getFileName().toString();
                if (name.endsWith(".so") && !name.equals("libcalibrated.so")) {
                    Files.copy(library, copy.resolve(name));
                }
            }
        }
        Map<String, String> environment = environment();
        String modules = System.getenv("SYSTEM_USB_SIM_MODULES");
        environment.put("SYSTEM_USB_SIM_MODULES", modules);
        try (Child host = new Child(copy.toString(), environment)) {
            assertEquals("0", host.run("tesk nInit null null"));
            // The failed start left the list mutex free.
            assertEquals("0", host.run("tesk nInit null null"));
            assertEquals("[]", host.run("tesk added"));
        }
    }

    @Test
    void processesShareTheListAndAKilledOneFreesItsSpectrometers() throws Exception {
        try (Child first = new Child(environment()); Child second = new Child(environment())) {
            assertEquals("1", first.run("tesk nInit null null"));
            assertEquals("2", second.run("plov nInit null null"));
            assertEquals("true", first.run("tesk nReserveSpectrometer 1 " + A));
            assertEquals("true", second.run("plov nReserveSpectrometer 2 " + B));
            // Reservations are seen across processes, and numbers pass no owner test elsewhere.
            assertEquals("false", second.run("plov nReserveSpectrometer 2 " + A));
            assertEquals("-10000", second.run("plov nGetStrobe 1 " + A));
            // The first process ends: the second keeps its reservation.
            assertEquals("true", first.run("tesk nExit 1"));
            assertEquals("0", second.run("plov nGetStrobe 2 " + B));
            try (Child third = new Child(environment())) {
                assertEquals("3", third.run("tesk nInit null null"));
                assertEquals("true", third.run("tesk nReserveSpectrometer 3 " + A));
                assertEquals("false", second.run("plov nReserveSpectrometer 2 " + A));
                third.kill();
            }
            // A killed host's reservation is free for the others.
            assertEquals("true", second.run("plov nReserveSpectrometer 2 " + A));
            // The last user's end resets the list, which the ended first process still maps.
            assertEquals("true", second.run("plov nExit 2"));
            assertEquals("[]", first.run("tesk nGetAllSerialNumbersOfSpectrometers"));
        }
        // A new user starts from an empty list and number 1.
        try (Child again = new Child(environment())) {
            assertEquals("1", again.run("tesk nInit null null"));
            assertEquals("true", again.run("tesk nReserveSpectrometer 1 " + A));
        }
    }
}
