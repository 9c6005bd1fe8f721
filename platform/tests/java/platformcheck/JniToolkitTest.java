package platformcheck;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class JniToolkitTest {
    @Test
    void nativeThreadIsAttachedForItsCallbackAndDetachedAfterwards() {
        JniToolkitProbe.RECORDED.clear();
        String text = "serial \u00e4 \ud83d\ude00";
        assertEquals("env=yes attached=yes nested=yes detached=yes",
                JniToolkitProbe.recordFromNewThread(text));
        assertEquals(java.util.List.of(text), JniToolkitProbe.RECORDED);
    }

    @Test
    void hostThreadKeepsItsEnvironmentAndStaysAttached() {
        // env: the guard gives the method's own environment; attached=no:
        // the guard did not attach; detached=no: still attached afterwards.
        assertEquals("env=yes attached=no nested=yes detached=no",
                JniToolkitProbe.guardOnHostThread());
    }

    @Test
    void checkedCallsStopAtTheFirstJavaException() {
        AtomicInteger runs = new AtomicInteger();
        IllegalStateException thrown = assertThrows(IllegalStateException.class,
                () -> JniToolkitProbe.runTwice(() -> {
                    runs.incrementAndGet();
                    throw new IllegalStateException("first run fails");
                }));
        assertEquals("first run fails", thrown.getMessage());
        assertEquals(1, runs.get());

        AtomicInteger calm = new AtomicInteger();
        JniToolkitProbe.runTwice(calm::incrementAndGet);
        assertEquals(2, calm.get());
    }

    static Stream<Arguments> lookUps() {
        return Stream.of(
                Arguments.of("java/lang/Runnable", "run", "()V", null),
                Arguments.of("java/lang/Runnable", "walk", "()V", NoSuchMethodError.class),
                Arguments.of("java/lang/Runnable", "run", "(I)V", NoSuchMethodError.class),
                Arguments.of("platformcheck/NoSuchProbeClass", "run", "()V", NoClassDefFoundError.class));
    }

    @ParameterizedTest
    @MethodSource("lookUps")
    void missingClassesAndMethodsRaiseTheirJavaErrors(
            String className, String name, String signature, Class<? extends Throwable> error) {
        if (error == null) {
            assertTrue(JniToolkitProbe.lookUp(className, name, signature));
        } else {
            assertThrows(error, () -> JniToolkitProbe.lookUp(className, name, signature));
        }
    }

    @Test
    void weakReferencePromotesToTheLivingObject() {
        Object kept = new Object();
        JniToolkitProbe.keepWeak(kept);
        assertSame(kept, JniToolkitProbe.promoteWeak());
        JniToolkitProbe.keepWeak(null);
        assertNull(JniToolkitProbe.promoteWeak());
    }

    @Test
    void globalReferenceIsReleasedOnAnUnattachedThread() {
        assertTrue(JniToolkitProbe.releaseGlobalOnNewThread(new Object()));
    }

    @Test
    void boundFieldsAreReadAndStoredBack() {
        JniToolkitProbe.Holder holder = new JniToolkitProbe.Holder();
        holder.number = 1.25;
        holder.count = -21;
        holder.big = 1L << 40;
        holder.ratio = 0.75f;
        holder.flag = true;
        assertTrue(JniToolkitProbe.doubleFields(holder));
        assertEquals(2.5, holder.number);
        assertEquals(-42, holder.count);
        assertEquals(1L << 41, holder.big);
        assertEquals(1.5f, holder.ratio);
        assertFalse(holder.flag);
    }

    @Test
    void missingFieldOrNullHolderIsAPlainFailure() {
        JniToolkitProbe.PartialHolder partial = new JniToolkitProbe.PartialHolder();
        partial.number = 3.0;
        assertFalse(JniToolkitProbe.doubleFields(partial));
        assertEquals(3.0, partial.number);
        assertFalse(JniToolkitProbe.doubleFields(null));
        assertFalse(JniToolkitProbe.doubleFields("not a holder"));
    }

    @Test
    void arraysCrossBothWays() {
        assertArrayEquals(new double[] {3.5, -0.0, 1e-300},
                JniToolkitProbe.reverseDoubles(new double[] {1e-300, -0.0, 3.5}));
        assertArrayEquals(new double[0], JniToolkitProbe.reverseDoubles(null));
        assertArrayEquals(new double[0], JniToolkitProbe.reverseDoubles(new double[0]));
        assertArrayEquals(new int[] {7, 8}, JniToolkitProbe.leadingInts(new int[] {7, 8, 9}, 2));
        assertArrayEquals(new int[] {7}, JniToolkitProbe.leadingInts(new int[] {7}, 4));
        assertArrayEquals(new int[0], JniToolkitProbe.leadingInts(null, 4));
    }

    static Stream<Arguments> deviceTexts() {
        return Stream.of(
                Arguments.of(new byte[] {'S', 'N', '1', '2', 0, 'x', 'y'}, "SN12"),
                Arguments.of(new byte[] {'S', 'N', '1', '2', '3'}, "SN123"),
                Arguments.of("Pr\u00fcfger\u00e4t".getBytes(StandardCharsets.UTF_8), "Pr\u00fcfger\u00e4t"),
                Arguments.of(new byte[] {'A', (byte) 0xFF, 'B', 0}, "A\ufffdB"),
                // outside the BMP: a surrogate pair in the Java string
                Arguments.of(new byte[] {(byte) 0xF0, (byte) 0x9F, (byte) 0x98, (byte) 0x80}, "\ud83d\ude00"));
    }

    @ParameterizedTest
    @MethodSource("deviceTexts")
    void deviceTextEndsAtItsZeroOrAtTheBufferEnd(byte[] bytes, String expected) {
        assertEquals(expected, JniToolkitProbe.textOfBytes(bytes));
    }

    @Test
    void framesKeepOnlyWhatTheyPop() {
        assertEquals("element 2999", JniToolkitProbe.lastOfMany(3000));
        assertNull(JniToolkitProbe.lastOfMany(0));
    }
}
