package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

import korv.common.systemutil.WinUtil;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The registry natives on the registry store of SYSTEM_REGISTRY_ROOT (a folder of the build tree). */
class WinUtilRegistryTest {
    private static final int HKCU = 1;
    private static final int HKLM = 0x7FFF;  // any index without a hive of its own

    @BeforeEach
    void emptyStore() throws IOException {
        Path root = Path.of(ChildJvm.env("SYSTEM_REGISTRY_ROOT"));
        if (Files.exists(root)) {
            try (Stream<Path> paths = Files.walk(root)) {
                paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    @Test
    void missingKeysGiveTheDefaultAndStoreNothing() {
        String fallback = new String("fallback");
        assertSame(fallback, WinUtil.readRegStr(HKCU, "Software\\Missing", "name", fallback));
        assertSame(fallback, WinUtil.getRegStr(HKCU, "Software\\Missing", "name", fallback, false));
        assertEquals(17, WinUtil.getRegInt(HKCU, "Software\\Missing", "n", 17, false));
        assertSame(fallback, WinUtil.readRegStr(HKCU, "Software\\Missing", "name", fallback));
    }

    @Test
    void createStoresTheDefaultOfAMissingOrWrongValue() {
        assertEquals("def", WinUtil.getRegStr(HKCU, "Software\\Korv", "text", "def", true));
        assertEquals("def", WinUtil.readRegStr(HKCU, "Software\\Korv", "text", "other"));
        assertEquals(5, WinUtil.getRegInt(HKCU, "Software\\Korv", "number", 5, true));
        assertEquals(5, WinUtil.getRegInt(HKCU, "Software\\Korv", "number", 6, false));
        // A text read as a number: the default; with create the value becomes that number.
        assertEquals(-1, WinUtil.getRegInt(HKCU, "Software\\Korv", "text", -1, false));
        assertEquals("def", WinUtil.readRegStr(HKCU, "Software\\Korv", "text", "x"));
        assertEquals(-1, WinUtil.getRegInt(HKCU, "Software\\Korv", "text", -1, true));
        assertEquals(-1, WinUtil.getRegInt(HKCU, "Software\\Korv", "text", 0, false));
        assertEquals("x", WinUtil.getRegStr(HKCU, "Software\\Korv", "missing", "x", false));
        assertEquals("y", WinUtil.readRegStr(HKCU, "Software\\Korv", "missing", "y"));
    }

    @Test
    void writesAndReadsEveryType() {
        assertTrue(WinUtil.writeRegStr(HKCU, "Software\\Korv", "s", "value"));
        assertEquals("value", WinUtil.getRegStr(HKCU, "Software\\Korv", "s", "d", true));
        assertTrue(WinUtil.writeRegInt(HKCU, "Software\\Korv", "i", Integer.MIN_VALUE));
        assertEquals(Integer.MIN_VALUE, WinUtil.getRegInt(HKCU, "Software\\Korv", "i", 0, false));
        byte[] five = {1, 0, -1, 127, -128};
        assertTrue(WinUtil.writeRegBin(HKCU, "Software\\Korv", "b", five));
        assertArrayEquals(five, WinUtil.getRegBin(HKCU, "Software\\Korv", "b"));
        assertArrayEquals(new byte[0], WinUtil.getRegBin(HKCU, "Software\\Korv", "s"));
        assertTrue(WinUtil.writeRegStr(HKCU, "Software\\Korv", "", "default value"));
        assertEquals("default value", WinUtil.readRegStr(HKCU, "Software\\Korv", "", "d"));
    }

    @Test
    void getRegBinOfAMissingValueCreatesTheKey() {
        assertArrayEquals(new byte[0], WinUtil.getRegBin(HKCU, "Software\\New", "b"));
        String fallback = "f";
        // The key exists now: the read is of a missing value, no longer of a missing key.
        assertEquals(fallback, WinUtil.readRegStr(HKCU, "Software\\New", "b", fallback));
        assertTrue(WinUtil.writeRegStr(HKCU, "Software\\New", "s", "v"));
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 7, -1, 1000})
    void otherRootsReachTheMachineHive(int root) {
        assertTrue(WinUtil.writeRegStr(root, "Software\\Machine", "v", "m" + root));
        assertEquals("m" + root, WinUtil.readRegStr(HKLM, "Software\\Machine", "v", "d"));
    }

    @ParameterizedTest
    @ValueSource(ints = {4, 6})
    void hivesWithoutMeaningFailAsAMissingKey(int root) {
        String fallback = "d";
        assertFalse(WinUtil.writeRegStr(root, "Software\\X", "v", "x"));
        assertFalse(WinUtil.writeRegInt(root, "Software\\X", "v", 1));
        assertFalse(WinUtil.writeRegBin(root, "Software\\X", "v", new byte[] {1}));
        assertSame(fallback, WinUtil.getRegStr(root, "Software\\X", "v", fallback, true));
        assertEquals(3, WinUtil.getRegInt(root, "Software\\X", "v", 3, true));
        assertArrayEquals(new byte[0], WinUtil.getRegBin(root, "Software\\X", "v"));
    }

    @ParameterizedTest
    @ValueSource(strings = {"\u00E9", "\u0141", "\u20AC", "\u65E5\u672C", "\uD83D\uDE00"})
    void textsConvertExactly(String text) {
        String key = "Software\\K" + text;
        assertTrue(WinUtil.writeRegStr(HKCU, key, "n" + text, "v" + text));
        assertEquals("v" + text, WinUtil.readRegStr(HKCU, key, "n" + text, "d"));
        // Another key and another name, not folded onto the first ones.
        assertEquals("d", WinUtil.readRegStr(HKCU, key, "n" + text + "x", "d"));
        assertEquals("d", WinUtil.readRegStr(HKCU, "Software\\K", "n" + text, "d"));
        assertEquals("d", WinUtil.readRegStr(HKCU, "", "n" + text, "d"));
    }

    @Test
    void nullsAndUnconvertibleTextsFail() {
        String fallback = "d";
        assertFalse(WinUtil.writeRegStr(HKCU, null, "n", "v"));
        assertFalse(WinUtil.writeRegStr(HKCU, "K", null, "v"));
        assertFalse(WinUtil.writeRegStr(HKCU, "K", "n", null));
        assertFalse(WinUtil.writeRegStr(HKCU, "K\uD800", "n", "v"));   // a lone surrogate
        assertFalse(WinUtil.writeRegStr(HKCU, "K\u0000x", "n", "v"));
        assertFalse(WinUtil.writeRegInt(HKCU, "K", "n\u0000", 1));
        assertFalse(WinUtil.writeRegBin(HKCU, "K", "n", null));
        assertSame(fallback, WinUtil.readRegStr(HKCU, null, "n", fallback));
        assertSame(fallback, WinUtil.getRegStr(HKCU, "K", null, fallback, true));
        assertNull(WinUtil.readRegStr(HKCU, "K", "n", null));
        assertEquals(9, WinUtil.getRegInt(HKCU, null, "n", 9, true));
        assertArrayEquals(new byte[0], WinUtil.getRegBin(HKCU, "K", null));
        // Nothing of it reached the root key.
        assertEquals("none", WinUtil.readRegStr(HKCU, "", "n", "none"));
        assertEquals("none", WinUtil.readRegStr(HKCU, "K", "n", "none"));
    }
}
