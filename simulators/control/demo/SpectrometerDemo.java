import de.tesk.device.foreigndevices.spectrometer.NativeCalls;
import de.tesk.device.foreigndevices.spectrometer.SampleSpectrum;
import de.tesk.device.foreigndevices.spectrometer.SpecMeasPoint;
import de.tesk.device.foreigndevices.spectrometer.Spectrometer;
import simcontrol.SimulatedSpectrometers;

/**
 * The spectrometer road of the demonstration, on this JVM's simulated USB
 * bus: a simulated HX2040 and a two-channel HX110, driven through the
 * bridge's natives from the list to a dark, a reference and a sample that
 * lets a known fraction of the light through (transmittance and absorbance
 * at a few wavelengths and a measuring point), the HX110 on its second
 * channel; then the HX2040 looks at a line lamp whose lines lie a little off
 * where its stored wavelength coefficients expect them, and a calibration
 * finds the true scale again.
 */
public final class SpectrometerDemo {
    static final String HX2040 = "DEMO20402";
    static final String HX110 = "DEMO11002";
    static final int HX110_CHANNELS = 2;
    static final int HX110_CHANNEL = 1;
    static final double SAMPLE_TRANSMISSION = 0.25;
    static final int DARK = 0;
    static final int REFERENCE = 1;
    static final int SAMPLE = 2;
    static final int CALIBRATION_INTENSITY = 5;
    static final long WAIT_BOUND_MS = 60_000;
    // The lamp's lines follow this relation (nm from pixel: c0 + c1 p + c2 p^2),
    // up to 0.4 nm off the stored one.
    static final float[] TRUE_RELATION = {300.4f, 0.2997f, 1.2e-7f, 0f, 0f};
    static final float[] LAMP_LINES = {320, 380, 440, 500, 560, 620, 680, 740, 800, 860};
    static final float LINE_TOLERANCE_NM = 1.0f;

    private SpectrometerDemo() {}

    /** Prepares and measures one spectrum; the bridge interrupts the waiting thread when it is there. */
    static boolean measure(int instance, String serial, int type, double start, double end, float time, int channel)
            throws InterruptedException {
        int prepared = NativeCalls.nPrepareMeasure(instance, serial, type, start, end, time, 1, 0, channel);
        if (prepared != 0) {
            System.out.println("  prepare " + type + " refused: " + prepared);
            return false;
        }
        final boolean[] done = {false};
        Thread waiting = new Thread(() -> {
            if (NativeCalls.nMeasure(instance, serial, Thread.currentThread()) != 0) return;
            try {
                Thread.sleep(WAIT_BOUND_MS);
            } catch (InterruptedException e) {
                done[0] = true;
            }
        });
        waiting.start();
        waiting.join();
        return done[0];
    }

    /** Dark, reference and a sample on one channel; prints the sample and a measuring point. */
    static void sampleRoad(int instance, String serial, int channel) throws InterruptedException {
        if (!NativeCalls.nReserveSpectrometer(instance, serial) || !NativeCalls.nActivate(instance, serial)) {
            System.out.println("  " + serial + " could not be reserved and activated");
            return;
        }
        Spectrometer s = NativeCalls.nGetSpectrometer(instance, serial, channel);
        System.out.printf("Activated %s: %s, channel %d, %d pixels, %.1f to %.1f nm%n", s.serialNumber,
                s.detectorType, channel, s.noPixel, s.minWavelength, s.maxWavelength);
        float time = Math.max(s.minIntegrationTime, 10f);
        double start = s.minWavelength + (s.maxWavelength - s.minWavelength) / 4;
        double end = s.maxWavelength - (s.maxWavelength - s.minWavelength) / 4;
        SimulatedSpectrometers.setTransmission(serial, 1.0);
        boolean measured = measure(instance, serial, DARK, start, end, time, channel)
                && measure(instance, serial, REFERENCE, start, end, time, channel);
        SimulatedSpectrometers.setTransmission(serial, SAMPLE_TRANSMISSION);
        measured = measured && measure(instance, serial, SAMPLE, start, end, time, channel);
        Object spectrum = NativeCalls.nGetSpectrum(instance, serial, SAMPLE);
        if (!measured || !(spectrum instanceof SampleSpectrum)) {
            System.out.println("  the sample was not measured");
            return;
        }
        SampleSpectrum sample = (SampleSpectrum) spectrum;
        System.out.printf("Sample letting %.0f %% of the light through, %.0f ms:%n", SAMPLE_TRANSMISSION * 100, time);
        System.out.println("  wavelength/nm  transmittance/%  absorbance/mAU");
        for (int i = 0; i < sample.specSize; i += Math.max(1, sample.specSize / 5)) {
            System.out.printf("  %13.2f  %15.2f  %14.1f%n", sample.wavelength[i], sample.transmittance[i],
                    sample.absorbance[i]);
        }
        double middle = (start + end) / 2;
        SpecMeasPoint[] points = NativeCalls.nGetMeasPoint(instance, serial, middle, middle, 1);
        if (points != null && points.length == 1 && points[0] != null) {
            System.out.printf("Measuring point at %.2f nm: transmittance %.2f %%, absorbance %.1f mAU%n",
                    points[0].wavelength, points[0].transmittance, points[0].absorbance);
        }
    }

    static double polynomial(float[] c, double pixel) {
        double w = 0;
        for (int k = c.length - 1; k >= 0; k--) w = w * pixel + c[k];
        return w;
    }

    /** The HX2040 under the line lamp: stored and calibrated scale against the lamp's true one. */
    static void calibrationRoad(int instance, String serial) throws InterruptedException {
        SimulatedSpectrometers.setTransmission(serial, 1.0);
        SimulatedSpectrometers.setTrueCoefficients(serial, TRUE_RELATION);
        int onSensor = SimulatedSpectrometers.setLines(serial, LAMP_LINES);
        Spectrometer s = NativeCalls.nGetSpectrometer(instance, serial, 0);
        float[] stored = NativeCalls.nReadWLCoeff(instance, serial, 0);
        if (onSensor != LAMP_LINES.length || stored == null
                || !measure(instance, serial, CALIBRATION_INTENSITY, s.minWavelength, s.maxWavelength, 10f, 0)) {
            System.out.println("  the line lamp was not measured");
            return;
        }
        float[] fitted = NativeCalls.nCalibrate(instance, serial, LAMP_LINES.length, LAMP_LINES, LINE_TOLERANCE_NM);
        if (fitted == null) {
            System.out.println("  the calibration failed");
            return;
        }
        System.out.printf("Calibration on %d lamp lines from %.0f to %.0f nm:%n", LAMP_LINES.length, LAMP_LINES[0],
                LAMP_LINES[LAMP_LINES.length - 1]);
        System.out.println("  pixel  stored scale off by/nm  calibrated scale off by/nm");
        for (int pixel = 200; pixel <= 1800; pixel += 400) {
            double truth = polynomial(TRUE_RELATION, pixel);
            System.out.printf("  %5d  %22.3f  %26.3f%n", pixel, polynomial(stored, pixel) - truth,
                    polynomial(fitted, pixel) - truth);
        }
    }

    /**
     * Runs the road, then ends as an application does: by System.exit (the
     * bridge's exit handlers run while its threads may still be busy).
     */
    public static void main(String[] args) throws Exception {
        run(args);
        System.exit(0);
    }

    static void run(String[] args) throws Exception {
        System.out.println("Spectrometers:");
        if (!SimulatedSpectrometers.plugHx2040(HX2040, 1)
                || !SimulatedSpectrometers.plugHx110(HX110, 2, HX110_CHANNELS)) {
            System.out.println("  the simulated spectrometers could not be plugged");
            return;
        }
        // Arguments: the bridge's logging configuration and its log folder.
        int instance = (int) NativeCalls.nInit(args.length > 0 ? args[0] : null, args.length > 1 ? args[1] : null);
        String[] serials = NativeCalls.nGetAllSerialNumbersOfSpectrometers();
        for (String serial : serials == null ? new String[0] : serials) System.out.println("  " + serial);
        sampleRoad(instance, HX2040, 0);
        sampleRoad(instance, HX110, HX110_CHANNEL);
        calibrationRoad(instance, HX2040);
        for (String serial : new String[] {HX2040, HX110}) {
            NativeCalls.nDeactivate(instance, serial);
            NativeCalls.nUnReserveSpectrometer(instance, serial);
        }
        NativeCalls.nExit(instance);
    }
}
