package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

import org.junit.jupiter.api.Test;

/**
 * One simulated HX2040 from reservation to spectra and measuring points
 * through the second package's natives: the sample sees the reference's
 * light, so its transmittance is 100 % and its absorbance 0 everywhere.
 */
class MainRoadTest {
    static final String PKG = "plov";
    static final String SERIAL = "ABC000002";
    static final long WAIT_BOUND_MS = 60_000;

    int instance;

    Object call(String method, Object... args) throws Exception {
        Object[] all = new Object[args.length + 2];
        all[0] = instance;
        all[1] = SERIAL;
        System.arraycopy(args, 0, all, 2, args.length);
        return Bridge.call(PKG, method, all);
    }

    static Object field(Object object, String name) throws Exception {
        return object.getClass().getField(name).get(object);
    }

    /** Measures `type` on a host thread that waits until the bridge interrupts it. */
    void measure(int type, double start, double end, float time) throws Exception {
        assertEquals(0, call("nPrepareMeasure", type, start, end, time, 1, 0, 0), "prepare " + type);
        AtomicInteger started = new AtomicInteger(-1);
        AtomicBoolean interrupted = new AtomicBoolean(false);
        Thread waiting = new Thread(() -> {
            try {
                started.set((Integer) call("nMeasure", Thread.currentThread()));
                Thread.sleep(WAIT_BOUND_MS);
            } catch (InterruptedException e) {
                interrupted.set(true);
            } catch (Exception e) {
                started.set(-2);
            }
        });
        waiting.start();
        waiting.join();
        assertEquals(0, started.get(), "measure " + type);
        assertTrue(interrupted.get(), "the completion interrupts the waiting thread");
    }

    @Test
    void darkReferenceSampleAndIntensity() throws Exception {
        instance = (int) (long) (Long) Bridge.call(PKG, "nInit", null, null);
        assertTrue(instance > 0);
        assertTrue(Bridge.run(PKG + " added").contains(SERIAL));
        assertEquals(true, call("nReserveSpectrometer"));
        assertEquals(true, call("nActivate"));
        Object spectrometer = call("nGetSpectrometer", 0);
        assertNotNull(spectrometer);
        assertEquals(SERIAL, field(spectrometer, "serialNumber"));
        assertEquals(true, field(spectrometer, "activated"));
        int pixels = (Integer) field(spectrometer, "noPixel");
        assertTrue(pixels > 0);
        double min = (Double) field(spectrometer, "minWavelength");
        double max = (Double) field(spectrometer, "maxWavelength");
        float[] limits = (float[]) call("nGetValidIntegrationLimits");
        assertEquals(2, limits.length);
        assertTrue(limits[0] >= limits[1]);
        float time = Math.max(limits[1], 10f);
        double start = min + (max - min) / 4;
        double end = max - (max - min) / 4;

        assertNull(call("nGetSpectrum", 0), "no dark yet");
        measure(0, start, end, time);
        measure(1, start, end, time);
        measure(2, start, end, time);

        Object dark = call("nGetSpectrum", 0);
        Object reference = call("nGetSpectrum", 1);
        Object sample = call("nGetSpectrum", 2);
        assertEquals("DarkSpectrum", dark.getClass().getSimpleName());
        assertEquals("ReferenceSpectrum", reference.getClass().getSimpleName());
        assertEquals("SampleSpectrum", sample.getClass().getSimpleName());
        assertEquals(PKG.equals("plov") ? Bridge.PLOV : Bridge.TESK, sample.getClass().getPackageName());
        short size = (Short) field(sample, "specSize");
        double[] wavelength = (double[]) field(sample, "wavelength");
        double[] counts = (double[]) field(sample, "intensity");
        double[] referenceCounts = (double[]) field(sample, "intensityRef");
        double[] transmittance = (double[]) field(sample, "transmittance");
        double[] absorbance = (double[]) field(sample, "absorbance");
        assertTrue(size > 0);
        assertEquals(size, wavelength.length);
        assertEquals(size, transmittance.length);
        assertEquals(size, ((double[]) field(reference, "intensityDark")).length);
        assertTrue(wavelength[0] <= start + 1 && wavelength[size - 1] >= end - 1);
        for (int i = 0; i < size; i++) {
            assertEquals(referenceCounts[i], counts[i], 1e-9, "pixel " + i);
            if (counts[i] > 0) {
                assertEquals(100.0, transmittance[i], 1e-9, "pixel " + i);
                assertEquals(0.0, absorbance[i], 1e-9, "pixel " + i);
            }
        }

        // A measuring point in the middle of the range carries the same values.
        Object[] points = (Object[]) call("nGetMeasPoint", (start + end) / 2, (start + end) / 2, 1);
        assertEquals(1, points.length);
        assertNotNull(points[0]);
        assertEquals((start + end) / 2, (Double) field(points[0], "wavelength"), 1e-9);

        // The intensity spectra are DarkSpectrum objects; a type without one is null.
        measure(4, start, end, time);
        assertEquals("DarkSpectrum", call("nGetSpectrum", 4).getClass().getSimpleName());
        measure(5, start, end, time);
        assertEquals("DarkSpectrum", call("nGetSpectrum", 5).getClass().getSimpleName());
        assertNull(call("nGetSpectrum", 6));

        // An auto-time reference is a reference spectrum carrying the dark's counts.
        measure(3, start, end, time);
        Object autotime = call("nGetSpectrum", 3);
        assertEquals("ReferenceSpectrum", autotime.getClass().getSimpleName());
        double[] autotimeDark = (double[]) field(autotime, "intensityDark");
        double[] darkCounts = (double[]) field(dark, "intensity");
        assertEquals(size, autotimeDark.length);
        for (int i = 0; i < size; i++) {
            assertEquals(darkCounts[i], autotimeDark[i], 1e-9, "pixel " + i);
        }

        // A spectrum the host hands back is taken as the dark.
        assertEquals(0, call("nSetSpectrum", dark, 0));
        assertEquals(-10000, call("nSetSpectrum", dark, 2));

        assertEquals(true, call("nDeactivate"));
        assertEquals(true, call("nUnReserveSpectrometer"));
    }
}
