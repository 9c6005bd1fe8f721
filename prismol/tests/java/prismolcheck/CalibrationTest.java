package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * Wavelength calibration against a simulated line lamp, in a host process
 * of its own: the lamp's lines follow the device's true wavelength
 * relation, which lies a little off the coefficients the device stores.
 */
class CalibrationTest {
    static final String SERIAL = "CALB00001";
    static final String OWNER = "1 " + SERIAL;
    // The true relation: up to 0.4 nm off the stored 300 nm + 0.3 nm/pixel,
    // and curved.
    static final float[] TRUE_RELATION = {300.4f, 0.2997f, 1.2e-7f, 0f, 0f};
    static final float INTEGRATION_MS = 10;

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    Child start() throws Exception {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        Child host = new Child(environment);
        assertEquals("true", host.run("sim plugHx2040 " + SERIAL + " 1"));
        assertEquals("1", host.run("tesk nInit null null"));
        assertEquals("true", host.run("tesk nReserveSpectrometer " + OWNER));
        assertEquals("true", host.run("tesk nActivate " + OWNER));
        return host;
    }

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    static String list(float[] values) {
        StringBuilder text = new StringBuilder();
        for (float v : values) {
            text.append(text.length() == 0 ? "" : ",").append(v);
        }
        return text.toString();
    }

    static double[] numbers(String answer) {
        String[] parts = answer.replaceAll("[\\[\\] ]", "").split(",");
        double[] values = new double[parts.length];
        for (int i = 0; i < parts.length; i++) {
            values[i] = Double.parseDouble(parts[i]);
        }
        return values;
    }

    static double polynomial(double[] c, double pixel) {
        double w = 0;
        for (int k = c.length - 1; k >= 0; k--) {
            w = w * pixel + c[k];
        }
        return w;
    }

    static double[] asDoubles(float[] values) {
        double[] out = new double[values.length];
        for (int i = 0; i < values.length; i++) {
            out[i] = values[i];
        }
        return out;
    }

    /** The pixel where a rising relation puts a wavelength (bisection over the detector). */
    static double pixelOf(double[] relation, double wavelength) {
        double low = 0;
        double high = 2047;
        for (int i = 0; i < 60; i++) {
            double middle = (low + high) / 2;
            if (polynomial(relation, middle) < wavelength) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return (low + high) / 2;
    }

    static float[] spread(int count, double first, double last) {
        float[] lines = new float[count];
        for (int i = 0; i < count; i++) {
            lines[i] = (float) (first + (last - first) * i / (count - 1));
        }
        return lines;
    }

    /** A calibration-intensity spectrum of the whole detector, waited for until the bridge interrupts. */
    static void measureLamp(Child host) throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + OWNER + " 5 300 914 " + INTEGRATION_MS + " 1 0 0"));
        assertEquals("0", host.run("tesk nMeasure " + OWNER + " thread"));
        assertEquals("interrupted", host.run("wait"));
    }

    /** The wavelengths of the answered measuring points, in order. */
    static double[] pointWavelengths(String answer) {
        String[] points = answer.replaceAll("[\\[\\]]", "").split(",");
        double[] wavelengths = new double[points.length];
        for (int i = 0; i < points.length; i++) {
            String[] words = Bridge.words(points[i]);
            assertEquals("point", words[0], answer);
            wavelengths[i] = Double.parseDouble(words[1]);
        }
        return wavelengths;
    }

    @Test
    void recoversTheTrueScaleBetweenTheOutermostLines() throws Exception {
        try (Child host = start()) {
            assertEquals("true", host.run("sim setTrueCoefficients " + SERIAL + " " + list(TRUE_RELATION)));
            double[] truth = asDoubles(TRUE_RELATION);
            // Twelve lines, and more than the 60 a fixed buffer would hold.
            for (int count : new int[] {12, 61}) {
                float[] lines = spread(count, 310, 905);
                assertEquals(String.valueOf(count), host.run("sim setLines " + SERIAL + " " + list(lines)));
                measureLamp(host);
                String answer = host.run("tesk nCalibrate " + OWNER + " " + count + " " + list(lines) + " 1.0");
                assertTrue(answer.startsWith("["), count + " lines: " + answer);
                double[] fitted = numbers(answer);
                assertEquals(5, fitted.length);
                assertEquals(0.0, fitted[4]);
                double worst = 0;
                for (double p = pixelOf(truth, lines[0]); p <= pixelOf(truth, lines[count - 1]); p += 1) {
                    worst = Math.max(worst, Math.abs(polynomial(fitted, p) - polynomial(truth, p)));
                }
                assertTrue(worst < 0.1, count + " lines: off by up to " + worst + " nm");
            }
            // A cubic needs four lines.
            assertEquals("null", host.run("tesk nCalibrate " + OWNER + " 3 " + list(spread(3, 310, 905)) + " 1.0"));
            // The device keeps its stored coefficients.
            assertEquals(300.0, numbers(host.run("tesk nReadWLCoeff " + OWNER + " 0"))[0], 1e-6);
            assertEquals("true", host.run("tesk nExit 1"));
        }
    }

    @Test
    void aLineOutsideItsToleranceFailsItsPointAndTheCalibration() throws Exception {
        try (Child host = start()) {
            // The lines lie where the stored coefficients expect them.
            float[] lines = spread(6, 350, 850);
            assertEquals("6", host.run("sim setLines " + SERIAL + " " + list(lines)));
            measureLamp(host);
            float[] expected = lines.clone();
            expected[2] += 0.6f;
            String found = host.run("tesk nFindCalibrationMaxima " + OWNER + " 6 " + list(expected) + " 0.5");
            double[] wavelengths = pointWavelengths(found);
            assertEquals(6, wavelengths.length);
            for (int i = 0; i < 6; i++) {
                assertEquals(i == 2 ? 0.0 : lines[i], wavelengths[i], 0.05, "line " + i + ": " + found);
            }
            assertEquals("null", host.run("tesk nCalibrate " + OWNER + " 6 " + list(expected) + " 0.5"));
            // With every line where it is expected the calibration succeeds.
            assertTrue(host.run("tesk nCalibrate " + OWNER + " 6 " + list(lines) + " 0.5").startsWith("["));
            assertEquals("true", host.run("tesk nExit 1"));
        }
    }
}
