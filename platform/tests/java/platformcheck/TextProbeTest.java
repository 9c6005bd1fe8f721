package platformcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class TextProbeTest {
    @ParameterizedTest
    @ValueSource(strings = {"", "plain", "Messwert \u00e4\u00f6\u00fc\u00df \u20ac", "peak \ud83d\ude00 outside the BMP", "\u4e2d\u6587"})
    void textSurvivesTheNativeRoundTrips(String text) {
        assertEquals(text, TextProbe.roundTrip(text));
        assertEquals(text, TextProbe.throughUtf8(text));
        assertEquals(text.codePointCount(0, text.length()), TextProbe.wideLength(text));
    }

    @org.junit.jupiter.api.Test
    void nullStringIsEmptyOnTheNativeSide() {
        assertEquals("", TextProbe.roundTrip(null));
        assertEquals(0, TextProbe.wideLength(null));
    }
}
