package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The natives in this JVM: two instances (one per package) over the two
 * simulated spectrometers of the environment, the first owning ABC000001.
 * This JVM ends without nExit.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
class NativesInProcessTest {
    static final String OWNED = "ABC000001";
    static final String OTHER = "ABC000002";
    static final List<String> BOTH = List.of(OWNED, OTHER);
    static final String[] METHODS = {"nInit", "nInitEx", "nExit", "nGetAllSerialNumbersOfSpectrometers", "nActivate",
        "nDeactivate", "nReserveSpectrometer", "nUnReserveSpectrometer", "nPrepareMeasure", "nMeasure",
        "nGetSpectrometer", "nReadWLCoeff", "nWriteWLCoeff", "nResetWLCoeff", "nGetSpectrum", "nGetMeasPoint",
        "nStopMeasuring", "nCalibrate", "nFindCalibrationMaxima", "nSetSpectrum", "nSetAnalogOut", "nSetDigitalOut",
        "nGetDigitalOut", "nGetOutputLines", "nSetStrobe", "nGetStrobe", "nGetValidIntegrationLimits"};

    long first;
    long second;

    static String run(String line) throws Exception {
        return Bridge.run(line);
    }

    @BeforeAll
    void startTwoInstances() throws Exception {
        // What other test classes of this JVM were announced.
        run("tesk added");
        run("plov added");
        first = Long.parseLong(run("tesk nInit null null"));
        assertTrue(first > 0);
        // Announced on this thread before nInit returned, to the starting package only.
        assertEquals(BOTH.toString(), run("tesk added"));
        assertEquals("[]", run("plov added"));
        second = Long.parseLong(run("plov nInit - -"));
        assertEquals(first + 1, second);
        assertEquals(BOTH.toString(), run("plov added"));
        assertEquals("[]", run("tesk added"));
        assertEquals("true", run("tesk nReserveSpectrometer " + first + " " + OWNED));
    }

    @Test
    void exportsExactlyTheNativesOfBothPackages() throws Exception {
        File library = new File(System.getProperty("java.library.path"), "libPrismol.so");
        Process nm = new ProcessBuilder("nm", "-D", "--defined-only", library.getPath()).redirectErrorStream(true).start();
        Set<String> exported = new TreeSet<>();
        List<String> all = new java.util.ArrayList<>();
        try (BufferedReader lines = new BufferedReader(new InputStreamReader(nm.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = lines.readLine()) != null) {
                String[] words = Bridge.words(line);
                String name = words[words.length - 1];
                if (name.startsWith("Java_")) {
                    exported.add(name);
                    all.add(name);
                }
            }
        }
        assertEquals(0, nm.waitFor());
        Set<String> expected = new TreeSet<>();
        for (String method : METHODS) {
            expected.add("Java_de_tesk_device_foreigndevices_spectrometer_NativeCalls_" + method);
            expected.add("Java_plov_comp_devmgmt_spectrometer_NativeCalls_" + method);
        }
        assertEquals(expected, exported);
        assertEquals(expected.size(), all.size());
    }

    /**
     * Per-spectrometer natives with the answer for a caller that does not
     * own the spectrometer (and, where it differs, for a serial number that
     * is not in the list).
     */
    static Stream<Arguments> notOwnerAnswers() {
        return Stream.of(
            Arguments.of("nUnReserveSpectrometer", "", "false"),
            Arguments.of("nPrepareMeasure", "0 400 700 10 1 0 0", "-10000"),
            Arguments.of("nMeasure", "thread", "-10000"),
            Arguments.of("nGetSpectrometer", "0", "null"),
            Arguments.of("nReadWLCoeff", "0", "null"),
            Arguments.of("nWriteWLCoeff", "1,2,3,4,5 0", "-10000"),
            Arguments.of("nResetWLCoeff", "0", "-10000"),
            Arguments.of("nGetSpectrum", "0", "null"),
            Arguments.of("nGetMeasPoint", "400 700 3", "null"),
            Arguments.of("nStopMeasuring", "", "0"),
            Arguments.of("nCalibrate", "3 500,600,700 0.5", "null"),
            Arguments.of("nFindCalibrationMaxima", "3 500,600,700 0.5", "null"),
            Arguments.of("nSetSpectrum", "null 0", "-10000"),
            Arguments.of("nSetAnalogOut", "1 1.5", "-10000"),
            Arguments.of("nSetDigitalOut", "1 1", "-10000"),
            Arguments.of("nGetDigitalOut", "1", "-10000"),
            Arguments.of("nGetOutputLines", "", "-10000"),
            Arguments.of("nSetStrobe", "5", "null"),
            Arguments.of("nGetStrobe", "", "-10000"),
            Arguments.of("nGetValidIntegrationLimits", "", "null"),
            // These reach the record, which decides: a device not activated
            // needs no deactivation.
            Arguments.of("nActivate", "", "false"),
            Arguments.of("nDeactivate", "", "true|false"),
            Arguments.of("nReserveSpectrometer", "", "false"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("notOwnerAnswers")
    void notOwnerAnswersInBothPackages(String method, String arguments, String expected) throws Exception {
        String[] answers = expected.split("\\|");
        String foreignAnswer = answers[0];
        String unknownAnswer = answers[answers.length - 1];
        String[] callers = {
            second + " " + OWNED,   // an instance of this process that does not own it
            "999 " + OWNED,         // a number this process never handed out
            first + " NOPE",        // a serial number not in the list
            first + " null",        // no serial number
        };
        assertEquals("null", run("tesk nSetStrobe " + first + " " + OWNED + " 123"));
        for (String pkg : new String[] {"tesk", "plov"}) {
            for (int i = 0; i < callers.length; i++) {
                String answer = i < 2 ? foreignAnswer : unknownAnswer;
                assertEquals(answer, run(pkg + " " + method + " " + callers[i] + " " + arguments), pkg + " " + callers[i]);
            }
        }
        assertEquals("123", run("tesk nGetStrobe " + first + " " + OWNED));
        assertEquals(BOTH.toString(), run("tesk nGetAllSerialNumbersOfSpectrometers"));
    }

    @Test
    void strobeKeepsItsLowSixteenBitsUnsigned() throws Exception {
        String owner = first + " " + OWNED;
        String[][] cases = {{"-1", "65535"}, {"70000", "4464"}, {"65536", "0"}, {"0", "0"}};
        for (String[] c : cases) {
            assertEquals("null", run("plov nSetStrobe " + owner + " " + c[0]));
            assertEquals(c[1], run("tesk nGetStrobe " + owner), c[0]);
        }
    }

    @Test
    void ownerGuardsOnArgumentsAndMissingSpectra() throws Exception {
        String owner = first + " " + OWNED;
        String[][] cases = {
            // channels outside the record's rows
            {"nGetSpectrometer " + owner + " 8", "null"},
            {"nGetSpectrometer " + owner + " -1", "null"},
            {"nReadWLCoeff " + owner + " 8", "null"},
            {"nReadWLCoeff " + owner + " -1", "null"},
            // coefficient arrays that are missing or short write nothing
            {"nWriteWLCoeff " + owner + " null 0", "-10000"},
            {"nWriteWLCoeff " + owner + " 9,9,9,9 0", "-10000"},
            // no spectra measured yet
            {"nGetSpectrum " + owner + " 0", "null"},
            {"nGetSpectrum " + owner + " 4", "null"},
            {"nGetSpectrum " + owner + " 6", "null"},
            {"nGetSpectrum " + owner + " -1", "null"},
            {"nGetMeasPoint " + owner + " 400 700 3", "[null, null, null]"},
            {"nGetMeasPoint " + owner + " 400 700 -1", "null"},
            {"nFindCalibrationMaxima " + owner + " 2 500,600,700 0.5", "[null, null]"},
            // expected wavelengths that cannot hold the count
            {"nFindCalibrationMaxima " + owner + " 4 500,600,700 0.5", "null"},
            {"nFindCalibrationMaxima " + owner + " -1 500,600,700 0.5", "null"},
            {"nFindCalibrationMaxima " + owner + " 1 null 0.5", "null"},
            {"nCalibrate " + owner + " 4 500,600,700 0.5", "null"},
            {"nCalibrate " + owner + " -1 500,600,700 0.5", "null"},
            {"nCalibrate " + owner + " 3 null 0.5", "null"},
            // the outputs of a device not activated here
            {"nGetDigitalOut " + owner + " 1", "0"},
            {"nGetOutputLines " + owner, "0"},
            {"nSetDigitalOut " + owner + " 1 1", "-10000"},
            {"nSetSpectrum " + owner + " null 2", "-10000"},
        };
        String before = run("tesk nReadWLCoeff " + owner + " 0");
        for (String[] c : cases) {
            for (String pkg : new String[] {"tesk", "plov"}) {
                assertEquals(c[1], run(pkg + " " + c[0]), pkg + " " + c[0]);
            }
        }
        assertEquals(before, run("tesk nReadWLCoeff " + owner + " 0"));
        assertEquals("0", run("tesk nWriteWLCoeff " + owner + " 1.5,2.5,3.5,4.5,5.5,6.5 3"));
        assertEquals("[1.5, 2.5, 3.5, 4.5, 5.5]", run("plov nReadWLCoeff " + owner + " 3"));
        assertEquals(before, run("tesk nReadWLCoeff " + owner + " 0"));
    }

    @Test
    void spectrometerObjectOfTheCallingPackage() throws Exception {
        for (String pkg : new String[] {"tesk", "plov"}) {
            Object found = Bridge.call(pkg, "nGetSpectrometer", (int) first, OWNED, 0);
            assertNotNull(found);
            assertEquals(Bridge.packageOf(pkg) + ".Spectrometer", found.getClass().getName());
            assertEquals(OWNED, found.getClass().getField("serialNumber").get(found));
            assertEquals(5, ((float[]) found.getClass().getField("wlCoeff").get(found)).length);
        }
    }

    @Test
    void heldEntryMutexGivesNeutralResults() throws Exception {
        String owner = first + " " + OWNED;
        assertEquals("null", run("tesk nSetStrobe " + owner + " 77"));
        CountDownLatch entered = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        AtomicReference<String> reentered = new AtomicReference<>();
        de.tesk.device.foreigndevices.spectrometer.NativeCalls.setAddedListener(serial -> {
            if (entered.getCount() == 0) {
                return;
            }
            try {
                // A native called from the callback on the announcing thread proceeds.
                reentered.set(run("plov nGetAllSerialNumbersOfSpectrometers"));
            } catch (Exception e) {
                reentered.set(e.toString());
            }
            entered.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        AtomicReference<String> third = new AtomicReference<>();
        Thread holder = new Thread(() -> {
            try {
                third.set(run("tesk nInit null null"));
            } catch (Exception e) {
                third.set(e.toString());
            }
        });
        holder.start();
        try {
            entered.await();
            assertEquals(BOTH.toString(), reentered.get());
            String[][] neutral = {
                {"nInit null null", "0"},
                {"nInitEx null null 3", "0"},
                {"nExit " + second, "false"},
                {"nGetAllSerialNumbersOfSpectrometers", "null"},
                {"nReserveSpectrometer " + second + " " + OTHER, "false"},
                {"nGetStrobe " + owner, "0"},
                {"nSetStrobe " + owner + " 5", "null"},
                {"nStopMeasuring " + owner, "0"},
                {"nPrepareMeasure " + owner + " 0 400 700 10 1 0 0", "0"},
                {"nGetSpectrometer " + owner + " 0", "null"},
            };
            for (String[] c : neutral) {
                assertEquals(c[1], run("plov " + c[0]), c[0]);
            }
        } finally {
            release.countDown();
            holder.join();
            de.tesk.device.foreigndevices.spectrometer.NativeCalls.setAddedListener(null);
            run("tesk added");
        }
        assertEquals(second + 1, Long.parseLong(third.get()));
        // Nothing of the refused calls took effect.
        assertEquals("77", run("tesk nGetStrobe " + owner));
        assertEquals("true", run("plov nReserveSpectrometer " + second + " " + OTHER));
        assertEquals("true", run("plov nUnReserveSpectrometer " + second + " " + OTHER));
    }
}
