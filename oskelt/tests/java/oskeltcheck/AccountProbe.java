package oskeltcheck;

import korv.common.systemutil.WinUtil;

/** Prints authenticateUser's answer for the user and password given (in hex, "<null>" for null). */
public final class AccountProbe {
    private AccountProbe() {
    }

    public static void main(String[] args) {
        String user = ChildJvm.unhex(args[0]);
        String password = ChildJvm.unhex(args[1]);
        System.out.println("result=" + WinUtil.authenticateUser(user, password));
    }
}
