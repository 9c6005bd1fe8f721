import de.tesk.device.foreigndevices.spectrometer.NativeCalls;
import de.tesk.device.foreigndevices.spectrometer.SampleSpectrum;
import de.tesk.device.foreigndevices.spectrometer.SpecMeasPoint;
import de.tesk.device.foreigndevices.spectrometer.Spectrometer;
import simcontrol.SimulatedSpectrometers;

/**
 * The spectrometer road of the demonstration: a simulated HX2040 on this
 * JVM's simulated USB bus, driven through the bridge's natives from the
 * list to a dark, a reference and a sample that lets a known fraction of
 * the light through, then transmittance and absorbance at a few
 * wavelengths and a measuring point.
 */
public final class SpectrometerDemo {
    static final String SERIAL = "DEMO20402";
    static final double SAMPLE_TRANSMISSION = 0.25;
    static final int DARK = 0;
    static final int REFERENCE = 1;
    static final int SAMPLE = 2;
    static final long WAIT_BOUND_MS = 60_000;

    private SpectrometerDemo() {}

    /** Prepares and measures one spectrum; the bridge interrupts the waiting thread when it is there. */
    static boolean measure(int instance, int type, double start, double end, float time) throws InterruptedException {
        int prepared = NativeCalls.nPrepareMeasure(instance, SERIAL, type, start, end, time, 1, 0, 0);
        if (prepared != 0) {
            System.out.println("  prepare " + type + " refused: " + prepared);
            return false;
        }
        final boolean[] done = {false};
        Thread waiting = new Thread(() -> {
            if (NativeCalls.nMeasure(instance, SERIAL, Thread.currentThread()) != 0) return;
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

    public static void main(String[] args) throws Exception {
        System.out.println("Spectrometers:");
        if (!SimulatedSpectrometers.plugHx2040(SERIAL, 1)) {
            System.out.println("  no simulated spectrometer could be plugged");
            return;
        }
        // Arguments: the bridge's logging configuration and its log folder.
        int instance = (int) NativeCalls.nInit(args.length > 0 ? args[0] : null, args.length > 1 ? args[1] : null);
        String[] serials = NativeCalls.nGetAllSerialNumbersOfSpectrometers();
        for (String serial : serials == null ? new String[0] : serials) System.out.println("  " + serial);
        if (!NativeCalls.nReserveSpectrometer(instance, SERIAL) || !NativeCalls.nActivate(instance, SERIAL)) {
            System.out.println("  " + SERIAL + " could not be reserved and activated");
            NativeCalls.nExit(instance);
            return;
        }
        Spectrometer s = NativeCalls.nGetSpectrometer(instance, SERIAL, 0);
        System.out.printf("Activated %s: %s, %d pixels, %.1f to %.1f nm%n", s.serialNumber, s.detectorType, s.noPixel,
                s.minWavelength, s.maxWavelength);
        float time = Math.max(s.minIntegrationTime, 10f);
        double start = s.minWavelength + (s.maxWavelength - s.minWavelength) / 4;
        double end = s.maxWavelength - (s.maxWavelength - s.minWavelength) / 4;
        boolean measured = measure(instance, DARK, start, end, time) && measure(instance, REFERENCE, start, end, time);
        SimulatedSpectrometers.setTransmission(SERIAL, SAMPLE_TRANSMISSION);
        measured = measured && measure(instance, SAMPLE, start, end, time);
        Object spectrum = NativeCalls.nGetSpectrum(instance, SERIAL, SAMPLE);
        if (!measured || !(spectrum instanceof SampleSpectrum)) {
            System.out.println("  the sample was not measured");
        } else {
            SampleSpectrum sample = (SampleSpectrum) spectrum;
            System.out.printf("Sample letting %.0f %% of the light through, %.0f ms:%n", SAMPLE_TRANSMISSION * 100, time);
            System.out.println("  wavelength/nm  transmittance/%  absorbance/mAU");
            for (int i = 0; i < sample.specSize; i += Math.max(1, sample.specSize / 5)) {
                System.out.printf("  %13.2f  %15.2f  %14.1f%n", sample.wavelength[i], sample.transmittance[i],
                        sample.absorbance[i]);
            }
            double middle = (start + end) / 2;
            SpecMeasPoint[] points = NativeCalls.nGetMeasPoint(instance, SERIAL, middle, middle, 1);
            if (points != null && points.length == 1 && points[0] != null) {
                System.out.printf("Measuring point at %.2f nm: transmittance %.2f %%, absorbance %.1f mAU%n",
                        points[0].wavelength, points[0].transmittance, points[0].absorbance);
            }
        }
        NativeCalls.nDeactivate(instance, SERIAL);
        NativeCalls.nUnReserveSpectrometer(instance, SERIAL);
        NativeCalls.nExit(instance);
    }
}
