package brelloc.jni.va.evaluation;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The native methods of OstriloJNI through the real bridge and engine. */
class OstriloJNITest {
    private static final String UNKNOWN_METHOD = "Methode {1} unbekannt \u00e4 \ud83d\ude00";

    @TempDir
    static Path dir;

    /** A message table in a directory whose name is not ASCII, for every test of the class. */
    @BeforeAll
    static void loadMessageTable() throws IOException {
        Path tables = Files.createDirectories(dir.resolve("Tabellen \u00e4\u00f6 \ud83d\ude00"));
        Path table = tables.resolve("meldungen.txt");
        Files.writeString(table, "# test table\n20015=" + UNKNOWN_METHOD + "\n20016=zu wenige Punkte\n",
                StandardCharsets.UTF_8);
        assertTrue(OstriloJNI.initMessages(table.toString()));
    }

    private static String unknownMethod(int method) {
        return UNKNOWN_METHOD.replace("{1}", Integer.toString(method));
    }

    private static double[] curve(int n) {
        double[] y = new double[n];
        for (int i = 0; i < n; i++) {
            y[i] = Math.exp(-Math.pow((i - n / 2.0) / (n / 10.0), 2)) + 0.01 * i;
        }
        return y;
    }

    private static List<String> texts(List<MessageText> messages) {
        return messages.stream().map(MessageText::getMessage).toList();
    }

    @Test
    void initMessagesRefusesANullPathAndAMissingFile() {
        assertFalse(OstriloJNI.initMessages(null));
        assertFalse(OstriloJNI.initMessages(dir.resolve("missing \u00e4.txt").toString()));
    }

    /** Only the low 16 bits of the method number count, sign-extended. */
    @ParameterizedTest(name = "method {0} arrives as {1}")
    @CsvSource({"0, 0", "8, 8", "65536, 0", "32768, -32768", "-1, -1"})
    void unknownMethodGivesOneErrorAndAborts(int method, int arrives) {
        DoEvalResult eval = OstriloJNI.doEval(method, curve(50), -1.0, 0.0, null, null, 0, 0, 0);
        assertEquals(List.of(unknownMethod(arrives)), texts(eval.getMessages()));
        assertEquals(1, eval.getMessages().get(0).getType());
        assertTrue(eval.isAborted());
        assertTrue(eval.getResults().isEmpty());
        assertTrue(eval.getOutputs().isEmpty());
        assertEquals(0, eval.getSpikes().length);

        DoSmoothResult smooth = OstriloJNI.doSmooth(method, curve(50), 0.01, null, 0, 0);
        assertEquals(List.of(unknownMethod(arrives)), texts(smooth.getMessages()));
        assertEquals(1, smooth.getMessages().get(0).getType());
        assertTrue(smooth.isAborted());
    }

    @Test
    void methodNumberAbove16BitsEvaluatesWithItsLowBits() {
        // 65537 is method 1: a valid method, so four points are too few.
        DoEvalResult eval = OstriloJNI.doEval(65537, curve(4), -1.0, 0.0, null, null, 0, 0, 0);
        assertEquals(List.of("zu wenige Punkte"), texts(eval.getMessages()));
        assertTrue(eval.isAborted());
    }

    @Test
    void nullCurvesAndSubstancesCountAsEmpty() {
        DoEvalResult eval = OstriloJNI.doEval(1, null, -1.0, 0.0, null, null, 0, 0, 0);
        assertEquals(List.of("zu wenige Punkte"), texts(eval.getMessages()));
        assertTrue(eval.isAborted());

        Substance nulls = new Substance();
        nulls.setName(null);
        nulls.setFusedIons(new String[] {null});
        Substance[] substances = {null, nulls, new Substance("Pb", -0.5, 0.1)};
        DoEvalResult withNulls = OstriloJNI.doEval(0, curve(50), -1.0, 0.0, substances, null, 0, 0, 1);
        assertEquals(List.of(unknownMethod(0)), texts(withNulls.getMessages()));

        DoSmoothResult smooth = OstriloJNI.doSmooth(1, null, 0.01, null, 0, 0);
        assertNotNull(smooth);
        assertEquals(0, smooth.getDespikedSmoothedData().length);
    }

    @Test
    void substanceNameSurvivesTheRoundTripThroughTheEngine() {
        // With debug lines on, the engine lists the substances it received.
        String name = "Zn \u00e4\u00df \ud83d\ude00";
        Substance[] substances = {new Substance(name, -0.5, 0.1)};
        DoEvalResult eval = OstriloJNI.doEval(1, curve(50), -1.0, 0.0, substances, null, 0, 0, 1);
        assertTrue(eval.getDebugMessages().contains(name), eval.getDebugMessages()::toString);
    }

    @Test
    void smoothingReturnsOneValuePerPoint() {
        double[] y = curve(200);
        DoSmoothResult smooth = OstriloJNI.doSmooth(1, y, 0.005, null, 0, 0);
        assertFalse(smooth.isAborted(), () -> texts(smooth.getMessages()).toString());
        assertEquals(y.length, smooth.getDespikedSmoothedData().length);
    }

    /** A host Substance whose getter fails while the bridge reads it. */
    static final class FailingSubstance extends Substance {
        @Override
        public String[] getFusedIons() {
            throw new UnsupportedOperationException("no fused ions");
        }
    }

    @Test
    void javaExceptionOfAHostObjectReachesTheCaller() {
        Substance[] substances = {new Substance("Pb", -0.5, 0.1), new FailingSubstance()};
        assertThrows(UnsupportedOperationException.class,
                () -> OstriloJNI.doEval(1, curve(50), -1.0, 0.0, substances, null, 0, 0, 0));
    }

    @Test
    void eachVersionMethodReportsItsOwnLibrary() {
        VersionInfo adapter = OstriloJNI.getOstriloAdapterDllVersion();
        VersionInfo base = OstriloJNI.getOstriloDllVersion();
        assertEquals(ConversionProbe.libraryVersion("OstriloBridge.dll", "GetAdapterDllVersionInfo"),
                adapter.toString());
        assertEquals(ConversionProbe.libraryVersion("OstriloBase.dll", "GetDllVersionInfo"), base.toString());
        assertNotEquals("0.0.0.0", base.toString());
        assertTrue(ConversionProbe.baseVersionLibrary().endsWith("/libOstriloBase.so"),
                ConversionProbe.baseVersionLibrary());
    }
}
