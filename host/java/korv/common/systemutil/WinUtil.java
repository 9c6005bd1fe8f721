package korv.common.systemutil;

/**
 * The host's system services: registry values, the user's number, date and
 * time settings, drive figures, context help, the check of an account's
 * password, single-instance markers, system services, memory and processor
 * figures, clocks and shell folders.  Every method is a static native of the
 * library Oskelt; none throws: failures answer -1, -2, -3, 0, false, null,
 * an empty text or the caller's default.
 */
public final class WinUtil {
    static {
        System.loadLibrary("Oskelt");
    }

    private WinUtil() {
    }

    // Registry: root 1 HKEY_CURRENT_USER, 2 HKEY_CLASSES_ROOT, 3 HKEY_USERS,
    // 5 HKEY_CURRENT_CONFIG, 4 and 6 fail as a missing key, any other
    // HKEY_LOCAL_MACHINE.
    public static native String readRegStr(int root, String key, String name, String defaultValue);
    public static native String getRegStr(int root, String key, String name, String defaultValue, boolean create);
    public static native boolean writeRegStr(int root, String key, String name, String value);
    public static native int getRegInt(int root, String key, String name, int defaultValue, boolean create);
    public static native boolean writeRegInt(int root, String key, String name, int value);
    public static native byte[] getRegBin(int root, String key, String name);
    public static native boolean writeRegBin(int root, String key, String name, byte[] value);

    // The user's locale.
    public static native char getDecimalSeparator();
    public static native char getDateSeparator();
    public static native char getTimeSeparator();
    public static native char getListSeparator();
    public static native char getGroupingSymbol();
    public static native String getShortDateFormatString();
    public static native String getLongDateFormatString();
    public static native String getTimeFormatString();
    public static native String getAMDesignator();
    public static native String getPMDesignator();

    // Drives.
    public static native long getDriveFreeSpace(String path);
    public static native long getDriveCapacity(String path);
    public static native String getDriveLabel(String path);
    public static native boolean isLocalFixedDrive(String path);

    // Context help.
    public static native void invokeHelp(String helpFile, int topicId);
    public static native void invokeHelpStringID(String helpFile, String topic);

    // Accounts, markers and services.
    public static native int authenticateUser(String user, String password);
    public static native int createMutex(String name);
    public static native boolean releaseMutex(int handle);
    public static native boolean startService(String name);
    public static native boolean stopService(String name);

    // Memory, processors and clocks.
    public static native int totalPhysicalMemory();
    public static native int freePhysicalMemory();
    public static native int totalPagingMemory();
    public static native int freePagingMemory();
    public static native int totalVirtualMemory();
    public static native int freeVirtualMemory();
    public static native long totalPhysicalMemoryEx();
    public static native long freePhysicalMemoryEx();
    public static native long totalPagingMemoryEx();
    public static native long freePagingMemoryEx();
    public static native long totalVirtualMemoryEx();
    public static native long freeVirtualMemoryEx();
    public static native int numberOfProcessors();
    public static native long getTimeMillis();
    public static native long getMillisSinceStart();

    // Shell folders.
    public static native String getFolderFromCSIDL(int csidl);
}
