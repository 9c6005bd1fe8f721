package platformcheck;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Two libraries loaded by System.load share the process's windows. */
class WindowsAcrossLibrariesTest {
    private static final int WM_DESTROY = 2;
    private static final int WM_DEVICECHANGE = 0x219;
    private static final int WM_MEASREADY = 1025;
    private static final int DBT_DEVICEARRIVAL = 0x8000;
    private static final int DBT_DEVICEREMOVECOMPLETE = 0x8004;
    private static final int ERROR_INVALID_WINDOW_HANDLE = 1400;

    @BeforeAll
    static void load() {
        String dir = System.getProperty("java.library.path");
        System.load(new File(dir, "libplatform_window_a.so").getAbsolutePath());
        System.load(new File(dir, "libplatform_window_b.so").getAbsolutePath());
    }

    @Test
    void libraryBReachesTheWindowOfLibraryA() {
        long window = WindowProbeA.start();
        assertNotEquals(0L, window);
        assertTrue(WindowProbeB.post(window, WM_MEASREADY, -16, 5));
        assertTrue(WindowProbeB.registerAndNotify(window));
        assertTrue(WindowProbeB.post(window, WM_DESTROY, 0, 0));
        assertTrue(WindowProbeA.await(4));
        assertTrue(WindowProbeA.join());
        assertArrayEquals(
                new long[] {
                    WM_MEASREADY, -16, 5,
                    WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0,
                    WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0,
                    WM_DESTROY, 0, 0
                },
                WindowProbeA.messages());
        assertFalse(WindowProbeB.post(window, WM_MEASREADY, 0, 0));
        assertEquals(ERROR_INVALID_WINDOW_HANDLE, WindowProbeB.lastError());
    }
}
