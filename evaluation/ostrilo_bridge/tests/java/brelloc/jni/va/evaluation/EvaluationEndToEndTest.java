package brelloc.jni.va.evaluation;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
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

/**
 * Method 1 end to end through the bridge and the real engine, on a synthetic
 * voltammogram whose peaks are known analytically: three Gaussians between
 * the sampling points on a linear background, and one expected substance
 * without a peak.
 */
class EvaluationEndToEndTest {
    private static final int POINTS = 500;
    private static final double U_START = -1.2;
    private static final double STEP = 0.004;
    private static final double U_END = U_START + (POINTS - 1) * STEP;
    private static final String NO_PEAK = "kein Peak f\u00fcr {1}";

    /** One Gaussian: centre (V), standard deviation (points), height above the background. */
    record Peak(String name, double centre, double sigmaPoints, double height) {
        double sigma() { return sigmaPoints * STEP; }
        double area() { return height * sigma() * Math.sqrt(2 * Math.PI); }
    }

    private static final List<Peak> PEAKS = List.of(
            new Peak("Cd", -0.9013, 10.0, 1.0),
            new Peak("Pb", -0.3986, 12.0, 0.6),
            new Peak("Cu", 0.3021, 10.5, 0.8));

    @TempDir
    static Path dir;

    @BeforeAll
    static void loadMessageTable() throws IOException {
        Path table = dir.resolve("meldungen.txt");
        Files.writeString(table, "10005=" + NO_PEAK + "\n", StandardCharsets.UTF_8);
        assertTrue(OstriloJNI.initMessages(table.toString()));
    }

    private static double background(double u) {
        return 0.2 + 0.5 * (u - U_START);
    }

    private static double[] voltammogram() {
        double[] y = new double[POINTS];
        for (int i = 0; i < POINTS; i++) {
            double u = U_START + i * STEP;
            y[i] = background(u);
            for (Peak p : PEAKS) {
                double d = (u - p.centre()) / p.sigma();
                y[i] += p.height() * Math.exp(-0.5 * d * d);
            }
        }
        return y;
    }

    /** Windows 10 mV off the true centres; type 2 gets the chord from centre - 5 sigma to centre + 5 sigma. */
    private static Substance[] substances(int baseLineType) {
        Substance[] list = new Substance[PEAKS.size() + 1];
        for (int k = 0; k < PEAKS.size(); k++) {
            Peak p = PEAKS.get(k);
            list[k] = substance(p.name(), p.centre() + 0.01, baseLineType);
            if (baseLineType == 2) {
                ManualBase chord = new ManualBase();
                chord.setStart(p.centre() - 5 * p.sigma());
                chord.setEnd(p.centre() + 5 * p.sigma());
                list[k].setManualBase(chord);
            }
        }
        list[PEAKS.size()] = substance("Zn", 0.65, baseLineType);  // nothing there
        return list;
    }

    private static Substance substance(String name, double at, int baseLineType) {
        Substance s = new Substance(name, at, 0.04);
        s.setMinPeakWidth(0.02);
        s.setMaxPeakWidth(0.6);
        s.setMinPeakHeight(0.1);
        s.setBaseLineType(baseLineType);
        return s;
    }

    private static double potential(double zeroBased) {
        return U_START + zeroBased * STEP;
    }

    /**
     * Heights lie below the analytic ones because the engine smooths the
     * curve first (about 1 % for sigma = 10 points). The manual chord lies on
     * the background, so its areas are the analytic ones; the automatic base
     * line ends a little inside the tails.
     */
    @ParameterizedTest(name = "base-line type {0}: height within {1}, area within {2} (relative)")
    @CsvSource({"2, 0.015, 0.0005", "1, 0.015, 0.005"})
    void method1FindsTheKnownPeaks(int baseLineType, double heightTolerance, double areaTolerance) {
        DoEvalResult eval = OstriloJNI.doEval(1, voltammogram(), U_START, U_END, substances(baseLineType),
                null, 0, 0, 0);

        assertFalse(eval.isAborted());
        assertEquals(1, eval.getMessages().size(), eval.getMessages()::toString);
        assertEquals(0, eval.getMessages().get(0).getType());
        assertEquals(NO_PEAK.replace("{1}", "Zn"), eval.getMessages().get(0).getMessage());
        assertEquals(0, eval.getSpikes().length);
        assertEquals(PEAKS.stream().map(Peak::name).toList(),
                eval.getOutputs().stream().map(Output::getSubstanceName).toList());
        assertEquals(PEAKS.size(), eval.getResults().size());

        for (int k = 0; k < PEAKS.size(); k++) {
            Peak p = PEAKS.get(k);
            Output o = eval.getOutputs().get(k);
            Result r = eval.getResults().get(k);
            String at = p.name() + ": ";

            // The analytic truth.
            assertEquals(p.centre(), o.getPeakVoltage(), 0.05 * STEP, at + "peak potential");
            assertEquals(p.height(), o.getPeakHeight(), heightTolerance * p.height(), at + "height");
            assertEquals(p.area(), o.getPeakArea(), areaTolerance * p.area(), at + "area");
            assertTrue(o.getBaseStartVoltage() < p.centre() - 3 * p.sigma()
                    && o.getBaseEndVoltage() > p.centre() + 3 * p.sigma(), at + "base line spans the peak");
            if (baseLineType == 2) {
                assertEquals(p.centre() - 5 * p.sigma(), o.getBaseStartVoltage(), 1e-9, at + "chord start");
                assertEquals(p.centre() + 5 * p.sigma(), o.getBaseEndVoltage(), 1e-9, at + "chord end");
            }

            // The peak record in zero-based positions against the output in potentials.
            assertEquals(p.name(), r.getSubstanceName());
            assertEquals(baseLineType, r.getBaseLineType());
            assertEquals(o.getPeakVoltage(), potential(r.getMaxPeakX()), 1e-9, at + "maxPeakX");
            assertEquals(o.getPeakY(), r.getMaxPeakY(), 0.0);
            assertEquals(o.getPeakHeight(), r.getPeakHeight(), 0.0);
            assertEquals(o.getPeakArea(), r.getPeakArea() * STEP, 1e-12 * p.area());
            assertEquals(r.getMaxPeakX(), r.getPeakXCoarse(), 1.0, at + "peakXCoarse");
            // The inflexion points of a Gaussian lie one sigma either side of its centre.
            double front = r.getInflexionXFrontFine();
            double rear = r.getInflexionXRearFine();
            assertEquals(r.getMaxPeakX(), (front + rear) / 2, 0.05, at + "inflexions centred on the maximum");
            assertEquals(p.sigmaPoints(), (rear - front) / 2, 0.05 * p.sigmaPoints(), at + "inflexion distance");
            assertEquals(front, r.getInflexionXFrontCoarse(), 1.0, at + "inflexionXFrontCoarse");
            assertEquals(rear, r.getInflexionXRearCoarse(), 1.0, at + "inflexionXRearCoarse");
            assertTrue(r.getLimitXFrontCoarse() < front && rear < r.getLimitXRearCoarse(), at + "limits");

            // Base-line ends and points keep their one-based point units.
            BaseLine line = r.getBaseLine();
            assertEquals(o.getBaseStartVoltage(), potential(line.getStartX() - 1), 1e-9, at + "startX");
            assertEquals(o.getBaseEndVoltage(), potential(line.getEndX() - 1), 1e-9, at + "endX");
            assertEquals(line.getFunctionPoints().size(), o.getBaseLineFunctionPoints().size());
            for (int i = 0; i < line.getFunctionPoints().size(); i++) {
                Point inPoints = line.getFunctionPoints().get(i);
                Point out = o.getBaseLineFunctionPoints().get(i);
                assertEquals(out.getX(), potential(inPoints.getX() - 1), 1e-9, at + "base point x");
                assertEquals(out.getY(), inPoints.getY(), 0.0, at + "base point y");
                if (baseLineType == 2) {
                    assertEquals(background(out.getX()), out.getY(), 1e-5, at + "chord on the background");
                }
            }
        }
    }

    @Test
    void smoothedCurveOfTheEvaluationEqualsDoSmooth() {
        double[] y = voltammogram();
        DoEvalResult eval = OstriloJNI.doEval(1, y, U_START, U_END, substances(1), null, 0, 0, 0);
        DoSmoothResult smooth = OstriloJNI.doSmooth(1, y, STEP, null, 0, 0);

        assertFalse(smooth.isAborted());
        assertTrue(smooth.getMessages().isEmpty(), smooth.getMessages()::toString);
        assertEquals(0, smooth.getSpikes().length);
        double[] smoothed = smooth.getDespikedSmoothedData();
        assertArrayEquals(eval.getSmoothedData(), smoothed, 1e-12);
        // In curve order, point for point: smoothing moves no value far from the curve.
        assertEquals(POINTS, smoothed.length);
        for (int i = 0; i < POINTS; i++) {
            assertEquals(y[i], smoothed[i], 0.02, "point " + i);
        }
    }
}
