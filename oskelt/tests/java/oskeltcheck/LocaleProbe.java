package oskeltcheck;

import korv.common.systemutil.WinUtil;

/** Prints the locale natives' answers, one "name=hex" line each. */
public final class LocaleProbe {
    private LocaleProbe() {
    }

    public static void main(String[] args) {
        System.out.println("decimal=" + ChildJvm.hex(String.valueOf(WinUtil.getDecimalSeparator())));
        System.out.println("grouping=" + ChildJvm.hex(String.valueOf(WinUtil.getGroupingSymbol())));
        System.out.println("date=" + ChildJvm.hex(String.valueOf(WinUtil.getDateSeparator())));
        System.out.println("time=" + ChildJvm.hex(String.valueOf(WinUtil.getTimeSeparator())));
        System.out.println("list=" + ChildJvm.hex(String.valueOf(WinUtil.getListSeparator())));
        System.out.println("short=" + ChildJvm.hex(WinUtil.getShortDateFormatString()));
        System.out.println("long=" + ChildJvm.hex(WinUtil.getLongDateFormatString()));
        System.out.println("timeFormat=" + ChildJvm.hex(WinUtil.getTimeFormatString()));
        System.out.println("am=" + ChildJvm.hex(WinUtil.getAMDesignator()));
        System.out.println("pm=" + ChildJvm.hex(WinUtil.getPMDesignator()));
    }
}
