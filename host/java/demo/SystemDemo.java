package demo;

import korv.common.systemutil.WinUtil;

/**
 * The host's road to the operating-system services: the user's number and
 * date settings, memory and processor figures, a registry value written and
 * read back, and a single-instance marker taken twice.  The registry lives in
 * the folder named by SYSTEM_REGISTRY_ROOT (the demonstration script points
 * it at a temporary folder).
 */
public final class SystemDemo {
    private static final int HKEY_CURRENT_USER = 1;
    private static final String KEY = "Software\\Helmora\\Demo";

    private SystemDemo() {
    }

    /** Runs the road, then ends as an application does: by System.exit. */
    public static void main(String[] args) {
        run();
        System.exit(0);
    }

    private static void run() {
        System.out.println("Operating-system services through Oskelt:");
        System.out.printf("  decimal separator '%c', grouping '%c', list '%c', date '%c', time '%c'%n",
                WinUtil.getDecimalSeparator(), WinUtil.getGroupingSymbol(), WinUtil.getListSeparator(),
                WinUtil.getDateSeparator(), WinUtil.getTimeSeparator());
        System.out.printf("  short date \"%s\", long date \"%s\", time \"%s\"%n",
                WinUtil.getShortDateFormatString(), WinUtil.getLongDateFormatString(),
                WinUtil.getTimeFormatString());
        System.out.printf("  %d processors, %d MiB physical memory (%d MiB free)%n",
                WinUtil.numberOfProcessors(), WinUtil.totalPhysicalMemoryEx() >> 20,
                WinUtil.freePhysicalMemoryEx() >> 20);

        boolean written = WinUtil.writeRegStr(HKEY_CURRENT_USER, KEY, "Greeting", "Grüße, 日本, €");
        String read = WinUtil.readRegStr(HKEY_CURRENT_USER, KEY, "greeting", "(missing)");
        System.out.printf("  registry: written %b, read back \"%s\"%n", written, read);

        int first = WinUtil.createMutex("Local\\SystemDemo");
        int second = WinUtil.createMutex("Local\\SystemDemo");
        System.out.printf("  single-instance marker: first %s, second %s%n",
                first != 0 ? "taken" : "refused", second != 0 ? "taken" : "refused");
        if (first != 0) {
            WinUtil.releaseMutex(first);
        }
    }
}
