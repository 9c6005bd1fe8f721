package brelloc.jni.va.evaluation;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.function.Function;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The bridge's conversions of engine records into the host's objects, on hand-made records. */
class ConversionTest {
    private static final DoEvalResult HAND_MADE = ConversionProbe.evalResult(null, ConversionProbe.HAND_MADE);

    private static Result peak() {
        return HAND_MADE.getResults().get(0);
    }

    /** One-based positions lose 1; values, base-line start and end and point coordinates pass unchanged. */
    static Stream<Arguments> resultFields() {
        return Stream.of(
                Arguments.of("inflexionXFrontCoarse 5", (Function<Result, Object>) Result::getInflexionXFrontCoarse, 4),
                Arguments.of("inflexionXRearCoarse 9", (Function<Result, Object>) Result::getInflexionXRearCoarse, 8),
                Arguments.of("inflexionXFrontFine 12.5", (Function<Result, Object>) Result::getInflexionXFrontFine, 11.5),
                Arguments.of("inflexionXRearFine 14.25", (Function<Result, Object>) Result::getInflexionXRearFine, 13.25),
                Arguments.of("inflexionYFrontFine", (Function<Result, Object>) Result::getInflexionYFrontFine, 0.5),
                Arguments.of("inflexionYRearFine", (Function<Result, Object>) Result::getInflexionYRearFine, -0.25),
                Arguments.of("peakXCoarse 1", (Function<Result, Object>) Result::getPeakXCoarse, 0),
                Arguments.of("peakYCoarse", (Function<Result, Object>) Result::getPeakYCoarse, 2.5),
                Arguments.of("limitModeFront", (Function<Result, Object>) Result::getLimitModeFront, 3),
                Arguments.of("limitModeRear", (Function<Result, Object>) Result::getLimitModeRear, 4),
                Arguments.of("limitXFrontCoarse 3.0", (Function<Result, Object>) Result::getLimitXFrontCoarse, 2.0),
                Arguments.of("limitXRearCoarse 9.0", (Function<Result, Object>) Result::getLimitXRearCoarse, 8.0),
                Arguments.of("limitYFrontCoarse", (Function<Result, Object>) Result::getLimitYFrontCoarse, 0.75),
                Arguments.of("limitYRearCoarse", (Function<Result, Object>) Result::getLimitYRearCoarse, 0.875),
                Arguments.of("baseLine.startX 3.0", (Function<Result, Object>) r -> r.getBaseLine().getStartX(), 3.0),
                Arguments.of("baseLine.endX 9.0", (Function<Result, Object>) r -> r.getBaseLine().getEndX(), 9.0),
                Arguments.of("baseLine point x", (Function<Result, Object>) r -> r.getBaseLine().getFunctionPoints().get(1).getX(), 9.0),
                Arguments.of("baseLine point y", (Function<Result, Object>) r -> r.getBaseLine().getFunctionPoints().get(1).getY(), 0.25),
                Arguments.of("baseLineType", (Function<Result, Object>) Result::getBaseLineType, 7),
                Arguments.of("maxPeakX 6.75", (Function<Result, Object>) Result::getMaxPeakX, 5.75),
                Arguments.of("maxPeakY", (Function<Result, Object>) Result::getMaxPeakY, 3.5),
                Arguments.of("peakHeight", (Function<Result, Object>) Result::getPeakHeight, 1.25),
                Arguments.of("peakArea", (Function<Result, Object>) Result::getPeakArea, 4.5),
                Arguments.of("diffFirstDeriv", (Function<Result, Object>) Result::getDiffFirstDeriv, 0.0625),
                Arguments.of("substanceName", (Function<Result, Object>) Result::getSubstanceName, "Pb \u00e4"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("resultFields")
    void resultFieldReachesJava(String field, Function<Result, Object> getter, Object expected) {
        assertEquals(expected, getter.apply(peak()));
    }

    @Test
    void outputsSpikesSmoothedDataAndMessagesPassInOrder() {
        assertEquals(2, HAND_MADE.getResults().size());
        assertEquals(2, peak().getBaseLine().getFunctionPoints().size());
        Output out = HAND_MADE.getOutputs().get(0);
        assertEquals(1, HAND_MADE.getOutputs().size());
        assertEquals("Cd \ud83d\ude00", out.getSubstanceName());
        assertArrayEquals(new double[] {-0.5, -0.25, 0.0, 3.5, 1.25, 4.5, 0.0625},
                new double[] {out.getBaseStartVoltage(), out.getPeakVoltage(), out.getBaseEndVoltage(),
                    out.getPeakY(), out.getPeakHeight(), out.getPeakArea(), out.getDiffFirstDeriv()});
        assertArrayEquals(new double[] {-0.5, -0.25, 0.0},
                out.getBaseLineFunctionPoints().stream().mapToDouble(Point::getX).toArray());
        assertArrayEquals(new double[] {1.0, 2.0, 3.0}, HAND_MADE.getSmoothedData());
        assertArrayEquals(new int[] {0, 16}, HAND_MADE.getSpikes(), "one-based spikes 1 and 17");
        assertEquals(1, HAND_MADE.getMessages().get(0).getType());
        assertEquals("Messwert \u00fc\u00df \u20ac", HAND_MADE.getMessages().get(0).getMessage());
        assertFalse(HAND_MADE.isAborted());
    }

    @Test
    void nullTextsBecomeEmptyStringsAndMissingPointsNoPoints() {
        Result unnamed = HAND_MADE.getResults().get(1);
        assertEquals("", unnamed.getSubstanceName());
        assertEquals(-1, unnamed.getPeakXCoarse(), "position 0 of a zero-filled record");
        assertTrue(unnamed.getBaseLine().getFunctionPoints().isEmpty(), "a count without points gives none");
        MessageText noText = HAND_MADE.getMessages().get(1);
        assertEquals(0, noText.getType());
        assertEquals("", noText.getMessage());
        assertEquals("", HAND_MADE.getDebugMessages().get(2));
    }

    @Test
    void debugLinesKeepNonAsciiAndCharactersOutsideTheBmp() {
        assertEquals(List.of("line \u00e4\u00f6\u00fc", "outside the BMP \ud834\udd1e", ""),
                HAND_MADE.getDebugMessages());
        DoSmoothResult smooth = ConversionProbe.smoothResult(ConversionProbe.HAND_MADE);
        assertEquals(HAND_MADE.getDebugMessages(), smooth.getDebugMessages());
        assertArrayEquals(new double[] {1.0, 2.0, 3.0}, smooth.getDespikedSmoothedData());
        assertArrayEquals(new int[] {0, 16}, smooth.getSpikes());
        assertEquals(2, smooth.getMessages().size());
        assertFalse(smooth.isAborted());
    }

    @Test
    void countsWithoutArraysOrBelowZeroAreEmpty() {
        DoEvalResult malformed = ConversionProbe.evalResult(null, ConversionProbe.MALFORMED);
        assertTrue(malformed.getResults().isEmpty());
        assertTrue(malformed.getOutputs().isEmpty());
        assertEquals(0, malformed.getSmoothedData().length);
        assertEquals(0, malformed.getSpikes().length);
        assertTrue(malformed.getMessages().isEmpty());
        assertTrue(malformed.getDebugMessages().isEmpty());
    }

    @Test
    void longResultsDoNotExhaustLocalReferences() {
        // -Xcheck:jni reports every local reference beyond a frame's capacity.
        DoEvalResult many = ConversionProbe.evalResult(null, ConversionProbe.LONG);
        assertEquals(3000, many.getResults().size());
        assertEquals(3000, many.getMessages().size());
        assertEquals(3000, many.getDebugMessages().size());
        assertEquals(2, many.getResults().get(2999).getBaseLine().getFunctionPoints().size());
    }

    @Test
    void nativeFailureReturnsThePartialResultMarkedAborted() {
        DoEvalResult partial = ConversionProbe.evalResult(null, ConversionProbe.NATIVE_FAILURE_AFTER_FILL);
        assertTrue(partial.isAborted());
        assertEquals(2, partial.getResults().size());
        assertEquals(3, partial.getDebugMessages().size());
        DoSmoothResult before = ConversionProbe.smoothResult(ConversionProbe.NATIVE_FAILURE_AFTER_FILL);
        assertTrue(before.isAborted(), "a failure before the object existed still gives an aborted object");
        assertEquals(0, before.getDespikedSmoothedData().length);
    }

    /** A host object whose setter fails: the conversion stops there. */
    static final class FailingOutputs extends DoEvalResult {
        @Override
        public void addOutput(Output output) {
            throw new IllegalStateException("output refused");
        }
    }

    @Test
    void javaExceptionStopsTheConversionAndReachesTheCaller() {
        FailingOutputs target = new FailingOutputs();
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> ConversionProbe.evalResult(target, ConversionProbe.HAND_MADE));
        assertEquals("output refused", e.getMessage());
        assertEquals(2, target.getResults().size(), "results come before outputs");
        assertEquals(0, target.getSmoothedData().length, "nothing after the failing call");
        assertTrue(target.getMessages().isEmpty());
        assertFalse(target.isAborted());
    }

    static Stream<Arguments> substances() {
        Substance full = new Substance("Zn \ud83d\ude00", -1.0, 0.05);
        full.setMinPeakWidth(0.01);
        full.setMaxPeakWidth(0.2);
        full.setMinPeakHeight(1e-9);
        full.setBaseLineType(7);
        full.setForceSingleBaseLine(true);
        full.setFusedIons(new String[] {"Cd", null, "T\u00e4"});
        ManualBase manual = new ManualBase();
        manual.setStart(-1.25);
        manual.setSlope2(0.5);
        manual.setEnd(3.0);
        manual.setEndSet(false);
        full.setManualBase(manual);
        Substance nulls = new Substance();
        nulls.setName(null);
        nulls.setFusedIons(null);
        return Stream.of(
                Arguments.of("null array", null, "no records"),
                Arguments.of("empty array", new Substance[0], "no records"),
                Arguments.of("every field", new Substance[] {full},
                        "Zn \ud83d\ude00|-1|0.05|0.01|0.2|1e-09|7|1|Cd,,T\u00e4/3|-1.25,1|0,0|0,0|0.5,1\n"),
                Arguments.of("defaults, empty fused ions, no manual base", new Substance[] {new Substance()},
                        "|0|0|0|0|0|1|0|null/0|0,0|0,0|0,0|0,0\n"),
                Arguments.of("null element, null name, null fused ions", new Substance[] {null, nulls},
                        "|0|0|0|0|0|1|0|null/0|0,0|0,0|0,0|0,0\n|0|0|0|0|0|1|0|null/0|0,0|0,0|0,0|0,0\n"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("substances")
    void substanceRecords(String name, Substance[] substances, String expected) {
        assertEquals(expected, ConversionProbe.describeSubstances(substances));
    }

    /** A host Substance whose getter fails. */
    static final class FailingSubstance extends Substance {
        @Override
        public double getMinPeakWidth() {
            throw new IllegalArgumentException("no width");
        }
    }

    @Test
    void javaExceptionWhileReadingSubstancesReachesTheCaller() {
        assertThrows(IllegalArgumentException.class,
                () -> ConversionProbe.describeSubstances(new Substance[] {new Substance(), new FailingSubstance()}));
    }
}
