package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

import korv.common.systemutil.WinUtil;

import org.junit.jupiter.api.Test;

/**
 * Memory, clocks, drives, markers, folders and help through the natives.
 * The test's environment gives XDG_RUNTIME_DIR, HOME, the XDG folders, a
 * PATH with the stand-in xdg-open first and its record file.
 */
class WinUtilSystemTest {
    private static final int CSIDL_PERSONAL = 0x0005;
    private static final int CSIDL_PROFILE = 0x0028;
    private static final int CSIDL_APPDATA = 0x001A;
    private static final int CSIDL_WINDOWS = 0x0024;
    private static final int CSIDL_FLAG_CREATE = 0x8000;
    private static final int CSIDL_FLAG_DONT_VERIFY = 0x4000;

    @Test
    void memoryFiguresAgreeIn32And64Bits() {
        long total = WinUtil.totalPhysicalMemoryEx();
        assertTrue(total > 0);
        assertTrue(WinUtil.freePhysicalMemoryEx() <= total);
        assertTrue(WinUtil.freePagingMemoryEx() <= WinUtil.totalPagingMemoryEx());
        assertTrue(WinUtil.freeVirtualMemoryEx() <= WinUtil.totalVirtualMemoryEx());
        // The 32-bit figure: the 64-bit one clamped at 2^32 - 1, its bits unchanged.
        int clamped = (int) Math.min(total, 0xFFFFFFFFL);
        assertEquals(clamped, WinUtil.totalPhysicalMemory());
        long virtual = WinUtil.totalVirtualMemoryEx();
        assertEquals((int) Math.min(virtual, 0xFFFFFFFFL), WinUtil.totalVirtualMemory());
        assertTrue(WinUtil.numberOfProcessors() >= 1);
    }

    @Test
    void clocksAreWholeSecondsAndBootMilliseconds() {
        long before = System.currentTimeMillis() / 1000 * 1000;
        long now = WinUtil.getTimeMillis();
        assertEquals(0, now % 1000);
        assertTrue(now >= before && now <= System.currentTimeMillis());
        long sinceStart = WinUtil.getMillisSinceStart();
        assertTrue(sinceStart >= 0 && sinceStart <= 0xFFFFFFFFL);
    }

    @Test
    void drivesOfPaths() {
        String here = new File(".").getAbsolutePath();
        long capacity = WinUtil.getDriveCapacity(here);
        long free = WinUtil.getDriveFreeSpace(here);
        assertTrue(capacity > 0);
        assertTrue(free >= 0 && free <= capacity);
        assertEquals(-1, WinUtil.getDriveCapacity("/no/such/folder"));
        assertEquals(-1, WinUtil.getDriveFreeSpace(null));
        assertEquals("", WinUtil.getDriveLabel(null));
        assertEquals("", WinUtil.getDriveLabel("/proc"));
        assertFalse(WinUtil.isLocalFixedDrive("/proc/self"));
        assertFalse(WinUtil.isLocalFixedDrive(null));
    }

    @Test
    void markersOneHolderAtATime() {
        int first = WinUtil.createMutex("Local\\KorvInstance");
        assertNotEquals(0, first);
        assertEquals(0, WinUtil.createMutex("KorvInstance"));
        assertTrue(WinUtil.releaseMutex(first));
        assertFalse(WinUtil.releaseMutex(first));
        int again = WinUtil.createMutex("KorvInstance");
        assertNotEquals(0, again);
        assertTrue(WinUtil.releaseMutex(again));
        assertFalse(WinUtil.releaseMutex(0));
        assertFalse(WinUtil.releaseMutex(2));  // standard error: not ours to close
        assertEquals(0, WinUtil.createMutex(null));
        int outside = WinUtil.createMutex("../../etc/x");
        assertNotEquals(0, outside);
        assertTrue(WinUtil.releaseMutex(outside));
        assertFalse(new File(ChildJvm.env("XDG_RUNTIME_DIR"), "../etc/x").exists());
    }

    @Test
    void foldersOfTheUser() throws IOException {
        String home = ChildJvm.env("HOME");
        Files.createDirectories(Path.of(home));
        assertEquals(home, WinUtil.getFolderFromCSIDL(CSIDL_PROFILE));
        Path documents = Path.of(home, "Documents");
        if (Files.exists(documents)) {
            Files.delete(documents);
        }
        assertNull(WinUtil.getFolderFromCSIDL(CSIDL_PERSONAL));
        assertEquals(documents.toString(), WinUtil.getFolderFromCSIDL(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY));
        assertEquals(documents.toString(), WinUtil.getFolderFromCSIDL(CSIDL_PERSONAL | CSIDL_FLAG_CREATE));
        assertTrue(Files.isDirectory(documents));
        assertEquals(ChildJvm.env("XDG_CONFIG_HOME"),
                WinUtil.getFolderFromCSIDL(CSIDL_APPDATA | CSIDL_FLAG_CREATE));
        assertNull(WinUtil.getFolderFromCSIDL(CSIDL_WINDOWS));
    }

    private static String awaitRecord(Path record) throws InterruptedException, IOException {
        for (int i = 0; i < 2000 && !Files.exists(record); ++i) {
            Thread.sleep(5);
        }
        return Files.readString(record, StandardCharsets.UTF_8);
    }

    @Test
    void helpOpensPagesOfTheFolderOnly() throws Exception {
        Path record = Path.of(ChildJvm.env("OSKELT_TEST_OPEN_RECORD"));
        Path folder = Path.of(ChildJvm.env("HOME"), "manual").toAbsolutePath();
        Files.createDirectories(folder);
        Files.writeString(folder.resolve("start page.htm"), "<html/>");
        Files.writeString(folder.resolve("topics.map"), "7=start page.htm\n8=../outside.htm\n");
        Files.writeString(folder.getParent().resolve("outside.htm"), "<html/>");
        String helpFile = folder + ".chm";
        String uri = "file://" + folder.toRealPath().toString().replace(" ", "%20") + "/start%20page.htm";

        Files.deleteIfExists(record);
        WinUtil.invokeHelpStringID(helpFile, "start page");
        assertEquals("1\n" + uri + "\n", awaitRecord(record));
        Files.deleteIfExists(record);
        WinUtil.invokeHelp(helpFile, 7);
        assertEquals("1\n" + uri + "\n", awaitRecord(record));

        Files.deleteIfExists(record);
        WinUtil.invokeHelpStringID(helpFile, "../outside");
        WinUtil.invokeHelp(helpFile, 8);
        WinUtil.invokeHelp(helpFile, 9);
        WinUtil.invokeHelpStringID(null, "x");
        WinUtil.invokeHelpStringID(helpFile, null);
        assertFalse(Files.exists(record));
    }
}
