package prismolcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.UUID;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/** A host process whose one HX2040 model the test plugs and puts a sample in front of. */
class SimulatedDeviceProcessTest {
    static final String SERIAL = "SIMA00001";

    final String suffix = System.getenv("PRISMOL_OBJECT_SUFFIX") + "_" + UUID.randomUUID().toString().substring(0, 8);

    Child start() throws IOException {
        Map<String, String> environment = new HashMap<>();
        environment.put("PRISMOL_OBJECT_SUFFIX", suffix);
        environment.put("SYSTEM_SIM_HX2040", "0");
        return new Child(environment);
    }

    @AfterEach
    void removeSharedObjects() throws IOException {
        SharedObjects.remove(suffix);
    }

    static String owner() {
        return "1 " + SERIAL;
    }

    /** The wavelength of a pixel by the channel's coefficients "[c0, c1, c2, c3, c4]". */
    static double wavelengthOf(String coefficients, int pixel) {
        String[] parts = coefficients.replaceAll("[\\[\\] ]", "").split(",");
        double w = 0;
        double power = 1;
        for (String part : parts) {
            w += Double.parseDouble(part) * power;
            power *= pixel;
        }
        return w;
    }

    static void measure(Child host, int type, float time) throws Exception {
        assertEquals("0", host.run("tesk nPrepareMeasure " + owner() + " " + type + " 400 700 " + time + " 1 0 0"));
        assertEquals("0", host.run("tesk nMeasure " + owner() + " thread"));
        assertEquals("interrupted", host.run("wait"));
    }

    @Test
    void sampleOfKnownTransmission() throws Exception {
        try (Child host = start()) {
            assertEquals("true", host.run("sim plugHx2040 " + SERIAL + " 1"));
            assertEquals("1", host.run("tesk nInit null null"));
            assertEquals("[" + SERIAL + "]", host.run("tesk added"));
            assertEquals("true", host.run("tesk nReserveSpectrometer " + owner()));
            assertEquals("true", host.run("tesk nActivate " + owner()));

            // Half the light through the sample: 50 % and 301 thousandths at
            // the continuum's centre, where the counts are high enough for
            // the rounding of the model's samples not to matter.
            measure(host, 0, 10);
            measure(host, 1, 10);
            assertEquals("true", host.run("sim setTransmission " + SERIAL + " 0.5"));
            measure(host, 2, 10);
            double centre = wavelengthOf(host.run("tesk nReadWLCoeff " + owner() + " 0"), 1024);
            String[] point = Bridge.words(host.run("tesk nGetMeasPoint " + owner() + " " + centre + " " + centre + " 1")
                    .replaceAll("[\\[\\]]", ""));
            assertEquals("point", point[0]);
            assertEquals(centre, Double.parseDouble(point[1]), 1e-6);
            assertEquals(50.0, Double.parseDouble(point[2]), 0.2);
            assertEquals(-1000 * Math.log10(0.5), Double.parseDouble(point[3]), 2.0);

            assertEquals("true", host.run("tesk nExit 1"));
        }
    }
}
