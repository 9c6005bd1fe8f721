package oskeltcheck;

import korv.common.systemutil.WinUtil;

/** Starts ("start NAME") or stops ("stop NAME") a service and prints the answer. */
public final class ServiceProbe {
    private ServiceProbe() {
    }

    public static void main(String[] args) {
        for (int i = 0; i + 1 < args.length; i += 2) {
            String name = ChildJvm.unhex(args[i + 1]);
            boolean result = args[i].equals("start") ? WinUtil.startService(name) : WinUtil.stopService(name);
            System.out.println(args[i] + "=" + result);
        }
    }
}
