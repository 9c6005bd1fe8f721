package korv.common.evaluation;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The calibration fit through the JNI methods, as the host drives it. */
class NerrithTest {
    @AfterEach
    void release() {
        Nerrith.release();
    }

    /** Concentration of point i under the model, the fitted term being term. */
    private static double modelConcentration(int mode, double[] c, double[] v, int i, double term) {
        if (mode == 0) return c[i] + term;
        double added = 0;
        for (int j = 1; j <= i; j++) added += v[j];
        double sign = (mode == 3 || mode == 4) ? -1 : 1;
        if (mode == 1 || mode == 3) return (sign * c[1] * added + v[0] * term) / (v[0] + added);
        return (sign * term * added + c[0] * v[0]) / (v[0] + added);
    }

    static Stream<Arguments> exactModels() {
        return Stream.of(
                Arguments.of(0, 59.16, 200.0, 2e-5, new double[] {1e-5, 3e-5, 1e-4, 3e-4, 1e-3, 1e-2},
                        new double[6], 0.0),
                Arguments.of(1, -59.16, 100.0, 1e-4, new double[] {0, 0.01, 0.01, 0.01, 0.01},
                        new double[] {100, 1, 1, 2, 4}, -59.16),
                Arguments.of(2, 59.16, 100.0, 0.1, new double[] {0.001, 0, 0, 0, 0},
                        new double[] {100, 1, 2, 4, 8}, 55.0),
                Arguments.of(3, 59.16, 100.0, 1e-3, new double[] {0, 1e-3, 1e-3, 1e-3, 1e-3},
                        new double[] {100, 16, 16, 16, 16}, 55.0),
                Arguments.of(4, -59.16, 100.0, 0.1, new double[] {0.01, 0, 0, 0, 0},
                        new double[] {100, 4, 2, 1, 0.5}, -55.0));
    }

    @ParameterizedTest(name = "mode {0}")
    @MethodSource("exactModels")
    void exactModelDataGiveBackTheParameters(int mode, double slope, double e0, double term,
            double[] concentration, double[] volume, double startSlope) {
        Nerrith.initNr(mode);
        for (int i = 0; i < concentration.length; i++) {
            double c = modelConcentration(mode, concentration, volume, i, term);
            Nerrith.setData(e0 + slope * Math.log10(c), concentration[i], volume[i]);
        }
        Nerrith.setStartSlope(startSlope);
        assertEquals(1, Nerrith.evaluate());
        assertEquals(1.0, Nerrith.getSlope() / slope, 1e-4);
        assertEquals(1.0, Nerrith.getE0() / e0, 1e-4);
        assertEquals(1.0, Nerrith.getCblank() / term, 1e-4);
        assertTrue(Nerrith.getFqs() < 1e-6, "quality " + Nerrith.getFqs());
    }

    @Test
    void twoStandardsGiveSlopeAndE0() {
        Nerrith.initNr(0);
        Nerrith.setData(19.1, 49.998, 0);
        Nerrith.setData(-0.7, 107.709, 0);
        assertEquals(1, Nerrith.evaluate());
        assertEquals(-59.4, Nerrith.getSlope(), 0.05);
        assertEquals(120.0, Nerrith.getE0(), 0.05);
        assertEquals(0.0, Nerrith.getCblank());
    }

    @Test
    void oneStandardAdditionGivesTheSampleFromTheStartSlope() {
        Nerrith.initNr(1);
        Nerrith.setData(336.6, 0, 100);
        Nerrith.setData(326.5, 0.005, 1);
        Nerrith.setStartSlope(-59.16);
        assertEquals(1, Nerrith.evaluate());
        double q = Math.pow(10, (326.5 - 336.6) / -59.16);
        assertEquals(1.0, Nerrith.getCblank() / (0.01 * 0.005 / (1.01 * q - 1)), 1e-5);
        assertEquals(-59.16, Nerrith.getSlope());
    }

    @Test
    void callsOutsideAnEvaluationAreHarmless() {
        Nerrith.release();
        Nerrith.release();
        Nerrith.setData(1, 2, 3);
        Nerrith.setStartSlope(59.16);
        assertEquals(0, Nerrith.evaluate());
        assertEquals(0.0, Nerrith.getSlope());
        assertEquals(0.0, Nerrith.getFqs());
        Nerrith.initNr(0);
        Nerrith.initNr(7); // replaces the first; an unknown mode cannot be evaluated
        Nerrith.setData(19.1, 49.998, 0);
        Nerrith.setData(-0.7, 107.709, 0);
        assertEquals(0, Nerrith.evaluate());
    }

    @Test
    void pointsBeyondTheTwentiethAreIgnored() {
        double[] results = new double[8];
        for (int run = 0; run < 2; run++) {
            Nerrith.initNr(0);
            for (int i = 0; i < 20; i++) {
                double c = 1e-5 * Math.pow(1.5, i);
                Nerrith.setData(200 + 59.16 * Math.log10(c + 2e-5), c, 0);
            }
            if (run == 1) Nerrith.setData(-1e6, 1e30, 1e30);
            assertEquals(1, Nerrith.evaluate());
            results[run * 4] = Nerrith.getSlope();
            results[run * 4 + 1] = Nerrith.getE0();
            results[run * 4 + 2] = Nerrith.getCblank();
            results[run * 4 + 3] = Nerrith.getFqs();
        }
        for (int i = 0; i < 4; i++) assertEquals(results[i], results[4 + i]);
    }

    @Test
    void aStandardOfConcentrationZeroDoesNotHangTheCaller() {
        assertTimeoutPreemptively(Duration.ofSeconds(5), () -> {
            Nerrith.initNr(0);
            Nerrith.setData(300, 0, 0);
            Nerrith.setData(200, 1e-3, 0);
            Nerrith.setData(140.84, 1e-2, 0);
            Nerrith.setData(81.68, 1e-1, 0);
            assertEquals(1, Nerrith.evaluate());
        });
        // The blank's potential 100 mV above the 1e-3 standard's asks for a blank of about 2e-5.
        assertEquals(-59.43, Nerrith.getSlope(), 0.01);
        assertEquals(2.11e-5, Nerrith.getCblank(), 0.01e-5);
        assertTimeoutPreemptively(Duration.ofSeconds(5), () -> {
            Nerrith.initNr(1);
            Nerrith.setData(336.6, 0, 100);
            Nerrith.setData(326.5, -0.005, 1);
            Nerrith.setData(313.9, -0.005, 2);
            Nerrith.setData(299.7, -0.005, 4);
            Nerrith.setStartSlope(-59.16);
            Nerrith.evaluate();
        });
    }

    /**
     * Three standards, one of them a blank: the blank term, the slope and E0 fit the three points
     * exactly, and the blank's potential with them; a fourth standard keeps every point in the fit.
     */
    @Test
    void aBlankStandardIsFittedWithTheOtherStandards() {
        Nerrith.initNr(0);
        Nerrith.setData(300, 0, 0);
        Nerrith.setData(200, 1e-3, 0);
        Nerrith.setData(140.84, 1e-2, 0);
        assertEquals(1, Nerrith.evaluate());
        double[] concentrations = {0, 1e-3, 1e-2};
        double[] potentials = {300, 200, 140.84};
        for (int i = 0; i < 3; ++i) {
            double model = Nerrith.getE0()
                    + Nerrith.getSlope() * Math.log10(concentrations[i] + Nerrith.getCblank());
            assertEquals(potentials[i], model, 1e-3);
        }
        assertEquals(0.0, Nerrith.getFqs(), 1e-6);
        Nerrith.setData(81.68, 1e-1, 0);
        assertEquals(1, Nerrith.evaluate());
        assertEquals(-59.43, Nerrith.getSlope(), 0.01);
        assertEquals(2.11e-5, Nerrith.getCblank(), 0.01e-5);
    }

    /**
     * Four threads call every method at once. They share the one evaluation, so their calibrations
     * mix, but each call completes on its own: the JVM survives, and every evaluate answers 0 or 1.
     */
    @Test
    void fourThreadsCallingAtOnceShareTheEvaluationSafely() throws InterruptedException {
        double[][] points = {{-77.5, 0, 100}, {-85.8, 0.001, 16}, {-94.5, 0.001, 16},
            {-104.4, 0.001, 16}, {-116.4, 0.001, 16}};
        AtomicInteger odd = new AtomicInteger();
        Thread[] threads = new Thread[4];
        for (int t = 0; t < threads.length; t++) {
            threads[t] = new Thread(() -> {
                for (int round = 0; round < 2000; round++) {
                    Nerrith.initNr(round % 2 == 0 ? 3 : 2);
                    for (double[] p : points) Nerrith.setData(p[0], p[1], p[2]);
                    Nerrith.setStartSlope(59.16);
                    int result = Nerrith.evaluate();
                    if (result != 0 && result != 1) odd.incrementAndGet();
                    if (Double.isInfinite(Nerrith.getSlope() + Nerrith.getE0() + Nerrith.getFqs()))
                        odd.incrementAndGet();
                    if (round % 3 == 0) Nerrith.release();
                    if (round % 500 == 0) Nerrith.getCblank();
                }
            });
            threads[t].start();
        }
        for (Thread thread : threads) thread.join();
        assertEquals(0, odd.get());
    }

    @Test
    void withoutStartSlopeAnAdditionFailsWithFiniteResults() {
        Nerrith.initNr(2);
        Nerrith.setData(-80.0, 0.001, 100);
        Nerrith.setData(-62.2, 0, 1);
        assertEquals(0, Nerrith.evaluate());
        assertTrue(Double.isFinite(Nerrith.getCblank()) && Double.isFinite(Nerrith.getE0()));
    }

    @Test
    void selfTestRunsBesideTheEvaluation() {
        Nerrith.initNr(0);
        Nerrith.setData(19.1, 49.998, 0);
        Nerrith.setData(-0.7, 107.709, 0);
        assertEquals(1, Nerrith.evaluate());
        double slope = Nerrith.getSlope();
        Nerrith.nerTest();
        assertEquals(slope, Nerrith.getSlope());
        assertEquals(1, Nerrith.evaluate());
    }
}
