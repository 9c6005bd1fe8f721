package korv.common.evaluation;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The pH buffer recognition as the host reaches it, through JNI. */
class TamselTest {
    private static final int USER_SET = 9;

    /** The potential (mV) at which an ideal electrode shows pH at the temperature. */
    private static double potential(double pH, double temperature) {
        return (7.0 - pH) * (temperature + 273.16) * 0.198417;
    }

    /** Single-precision agreement. */
    private static void assertSingle(double expected, double actual, String what) {
        assertEquals(expected, actual, 8 * Math.ulp(1.0f) * Math.max(1.0, Math.abs(expected)), what);
    }

    @BeforeEach
    void clearUserBuffers() {
        for (int buffer = 0; buffer < 9; buffer++)
            for (int k = 0; k < 20; k++) Tamsel.setOwnBuffer(buffer, k, 0.0);
    }

    @ParameterizedTest(name = "set {0}, pH {1}, {2} degC -> {3}")
    @CsvSource({
        "0, 7.0, 25, 7.00",
        "0, 2.0, 25, 4.00",
        "0, 15.0, 25, 0.0",
        "0, 7.0, 95, 7.02",
        "0, 7.0, -0.1, -7.0",
        "0, 7.0, 95.1, -7.0",
        "11, 7.0, 0, -7.08",
        "1, 6.865, 25, 6.865",
        "1, 11.449, 60, 11.449",
        "10, 7.0, 25, 0.0",
        "-1, 7.0, 25, 0.0",
        "15, 7.0, 25, 0.0",
    })
    void recognisesBuiltInBuffers(int set, double pH, double temperature, double expected) {
        assertSingle(expected, Tamsel.getBufferVal(set, potential(pH, temperature), temperature), "buffer");
    }

    @Test
    void temperatureThatIsNotANumberIsOutOfRange() {
        assertEquals(-7.0, Tamsel.getBufferVal(0, 0.0, Double.NaN));
    }

    @Test
    void userSetFillsItsGapsAndFollowsLaterPoints() {
        Tamsel.setOwnBuffer(0, 2, 4.0);
        Tamsel.setOwnBuffer(0, 6, 8.0);
        assertSingle(6.0, Tamsel.getBufferVal(USER_SET, potential(6.0, 20), 20), "filled point");
        Tamsel.setOwnBuffer(0, 6, 12.0);
        assertSingle(8.0, Tamsel.getBufferVal(USER_SET, potential(8.0, 20), 20), "refilled point");
    }

    @Test
    void userSetTakesTheLowerOfTwoEquallyNearBuffers() {
        for (int k = 0; k < 20; k++) {
            Tamsel.setOwnBuffer(3, k, 6.0);
            Tamsel.setOwnBuffer(8, k, 8.0);
        }
        assertEquals(6.0, Tamsel.getBufferVal(USER_SET, 0.0, 25));
    }

    @Test
    void pointsOutsideTheUserTableAreIgnored() {
        Tamsel.setOwnBuffer(-1, 5, 7.0);
        Tamsel.setOwnBuffer(9, 5, 7.0);
        Tamsel.setOwnBuffer(0, -1, 7.0);
        Tamsel.setOwnBuffer(0, 20, 7.0);
        Tamsel.setOwnBuffer(Integer.MIN_VALUE, Integer.MAX_VALUE, 7.0);
        assertEquals(0.0, Tamsel.getBufferVal(USER_SET, 0.0, 25));
    }
}
