package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * A host process whose one simulated two-channel HX110 the test plugs before
 * the bridge starts: the main road on the device's second channel, its
 * limits, and its digital ports, one of which drives the shutter.
 */
class Hx110RoadTest {
    static final String SERIAL = "HX1109001";
    static final int CHANNEL = 1;
    static final float TIME = 100;
    static final double SHARE = 0.3;
    static final int NEUTRAL = -10000;
    static final int SHUTTER_PORT = 10;
    // The device's coefficients: c0 of channel c is 350 + 2 c nm.
    static final double[] FIRST_COEFFICIENT = {350.0, 352.0};

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    Child start() throws IOException {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        String timing = System.getenv("SYSTEM_TIMING");
        environment.put("SYSTEM_TIMING", (timing == null || timing.isEmpty() ? "" : timing + ";")
                + "hx110.usbReceivePause=1;hx110.idleWait=100");
        return new Child(environment);
    }

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    static String owner() {
        return "1 " + SERIAL;
    }

    static String prepare(Child host, int type, float time, int average, int channel) throws Exception {
        return host.run("tesk nPrepareMeasure " + owner() + " " + type + " 550 650 " + time + " " + average + " 0 "
                + channel);
    }

    static void measure(Child host, int type) throws Exception {
        assertEquals("0", prepare(host, type, TIME, 1, CHANNEL), "prepare " + type);
        assertEquals("0", host.run("tesk nMeasure " + owner() + " thread"), "measure " + type);
        assertEquals("interrupted", host.run("wait"), "completion of " + type);
    }

    /** The (wavelength, transmittance, absorbance) of each point of "[point w t a, ...]". */
    static double[][] points(String answer) {
        String[] items = answer.replaceAll("[\\[\\]]", "").split(",");
        double[][] points = new double[items.length][];
        for (int i = 0; i < items.length; i++) {
            String[] words = Bridge.words(items[i]);
            assertEquals("point", words[0], answer);
            points[i] = new double[] {
                Double.parseDouble(words[1]), Double.parseDouble(words[2]), Double.parseDouble(words[3])};
        }
        return points;
    }

    @Test
    void twoChannelDeviceMeasuresOnItsSecondChannel() throws Exception {
        try (Child host = start()) {
            assertEquals("true", host.run("sim plugHx110 " + SERIAL + " 2 2"));
            assertEquals("false", host.run("sim plugHx110 " + SERIAL + " 3 2"), "a serial number names one device");
            assertEquals("false", host.run("sim plugHx110 HX1109002 4 9"), "at most eight channels");
            assertEquals("1", host.run("tesk nInit null null"));
            assertEquals("[" + SERIAL + "]", host.run("tesk added"));
            assertEquals("true", host.run("tesk nReserveSpectrometer " + owner()));
            assertEquals("true", host.run("tesk nActivate " + owner()));

            // Both channels and their own coefficients; the generation's limits.
            for (int channel = 0; channel < 2; channel++) {
                assertEquals("Spectrometer", host.run("tesk nGetSpectrometer " + owner() + " " + channel));
                double[] coefficients =
                        CalibrationTest.numbers(host.run("tesk nReadWLCoeff " + owner() + " " + channel));
                assertEquals(5, coefficients.length);
                assertEquals(FIRST_COEFFICIENT[channel], coefficients[0], 1e-4, "channel " + channel);
            }
            assertEquals("[60000.0, 2.0]", host.run("tesk nGetValidIntegrationLimits " + owner()));
            assertNotEquals("0", prepare(host, 0, 10.5f, 1, CHANNEL), "whole milliseconds only");
            assertNotEquals("0", prepare(host, 0, 1, 1, CHANNEL), "at least 2 ms");
            assertNotEquals("0", prepare(host, 0, 60001, 1, CHANNEL), "at most 60000 ms");
            assertNotEquals("0", prepare(host, 0, TIME, 32768, CHANNEL), "at most 32767 spectra");
            assertNotEquals("0", prepare(host, 0, TIME, 1, 2), "two channels only");

            measure(host, 0);
            measure(host, 1);
            assertEquals("true", host.run("sim setTransmission " + SERIAL + " " + SHARE));
            measure(host, 2);
            assertEquals("DarkSpectrum", host.run("tesk nGetSpectrum " + owner() + " 0"));
            assertEquals("ReferenceSpectrum", host.run("tesk nGetSpectrum " + owner() + " 1"));
            assertEquals("SampleSpectrum", host.run("tesk nGetSpectrum " + owner() + " 2"));

            // 30 % of the light reaches the detector: the model's counts are
            // rounded to quarters of its readings, a few hundred above the dark.
            double[][] sample = points(host.run("tesk nGetMeasPoint " + owner() + " 560 640 5"));
            assertEquals(5, sample.length);
            for (double[] point : sample) {
                assertEquals(SHARE * 100, point[1], 0.5, "transmittance at " + point[0]);
                assertEquals(-1000 * Math.log10(SHARE), point[2], 10, "absorbance at " + point[0]);
                assertEquals((2 - Math.log10(point[1])) * 1000, point[2], 1e-6, "absorbance of its transmittance");
            }

            // Port 10 is the shutter's line: switched off, the sample sees
            // the dark; any non-zero value switches it on again.
            assertEquals("0", host.run("tesk nSetDigitalOut " + owner() + " " + SHUTTER_PORT + " 0"));
            measure(host, 2);
            for (double[] point : points(host.run("tesk nGetMeasPoint " + owner() + " 560 640 5"))) {
                assertTrue(point[1] < 1.0, "no light through a closed shutter at " + point[0] + ": " + point[1]);
            }
            assertEquals("0", host.run("tesk nSetDigitalOut " + owner() + " " + SHUTTER_PORT + " 7"));
            assertEquals(String.valueOf(1 << (SHUTTER_PORT - 1)), host.run("tesk nGetOutputLines " + owner()));
            measure(host, 2);
            for (double[] point : points(host.run("tesk nGetMeasPoint " + owner() + " 560 640 5"))) {
                assertEquals(SHARE * 100, point[1], 0.5, "transmittance at " + point[0]);
            }
            assertEquals(String.valueOf(NEUTRAL), host.run("tesk nSetDigitalOut " + owner() + " 11 1"));
            assertEquals("0", host.run("tesk nSetAnalogOut " + owner() + " 1 2.5"));

            // Unplugged, the device is announced as gone; plugged again, it
            // is activated and measures once more.
            assertEquals("true", host.run("sim unplug " + SERIAL));
            assertEquals("false", host.run("sim unplug " + SERIAL), "already unplugged");
            assertTrue(UnplugTest.removedUntil(host, SERIAL).contains(SERIAL), "deviceRemoved");
            assertEquals("true", host.run("sim replug " + SERIAL));
            // Activated once the bridge has seen it arrive: an activation before
            // that fails and gives up the reservation.
            assertTrue(UnplugTest.addedUntil(host, SERIAL).contains(SERIAL), "deviceAdded after replug");
            assertEquals("true", host.run("tesk nActivate " + owner()), "activate after replug");
            measure(host, 0);

            assertEquals("true", host.run("tesk nExit 1"));
        }
    }
}
