package fennickcheck;

import java.io.IOException;
import korv.common.usb.UsbJob;

/**
 * A host that ends while a daemon thread is inside a call of the library:
 * {@code EndingHost <ending> <call>}, the ending one of return, exit, halt
 * and throw, the call one of read0 (bulk IN read), read2 (interrupt read),
 * await (awaitEvent) and flush (a bulk OUT write the instrument does not
 * take).  The instrument is the helper's at root port 1 (instance 3).
 */
public final class EndingHost {
    static final int EXIT_STATUS = 3;
    static final int HALT_STATUS = 4;
    static final int UNCAUGHT_STATUS = 1;
    /** The call was not reached: the host did not end as asked. */
    static final int NOT_INSIDE_STATUS = 99;

    private static final int PORT = 1;
    private static final int ADDRESS = 3;
    private static final int BULK_IN = 0;
    private static final int BULK_OUT = 1;
    private static final int INTERRUPT_IN = 2;
    private static final int INSIDE_LOOKS = 30000;

    private EndingHost() {
    }

    public static void main(String[] args) throws Exception {
        String ending = args[0];
        String call = args[1];
        if (Models.plug(PORT) != 0) {
            System.exit(NOT_INSIDE_STATUS);
        }
        Thread caller = new Thread(caller(call), "caller " + call);
        caller.setDaemon(true);
        caller.start();
        if (!inside(caller, call)) {
            System.exit(NOT_INSIDE_STATUS);
        }
        switch (ending) {
            case "return":
                return;
            case "exit":
                System.exit(EXIT_STATUS);
                break;
            case "halt":
                Runtime.getRuntime().halt(HALT_STATUS);
                break;
            case "throw":
                throw new IllegalStateException("the host ends by an uncaught exception");
            default:
                System.exit(NOT_INSIDE_STATUS);
        }
    }

    private static Runnable caller(String call) {
        switch (call) {
            case "read0":
                return () -> readForEver(new UsbJob(ADDRESS, BULK_IN));
            case "read2":
                return () -> readForEver(new UsbJob(ADDRESS, INTERRUPT_IN));
            case "await":
                return () -> {
                    new UsbJob(ADDRESS, INTERRUPT_IN).connect();
                    while (true) {
                        UsbJob.awaitEvent();
                    }
                };
            case "flush":
                return () -> {
                    UsbJob out = new UsbJob(ADDRESS, BULK_OUT);
                    out.connect();
                    Models.holdOut(PORT, true);
                    while (true) {
                        out.write(1);
                        out.flush();
                    }
                };
            default:
                throw new IllegalArgumentException(call);
        }
    }

    private static void readForEver(UsbJob job) {
        job.connect();
        while (true) {
            try {
                job.read();
            } catch (IOException timeout) {
                // nothing came: read again
            }
        }
    }

    /**
     * Whether the thread came inside its call, looking a bounded number of
     * times: a flush once its write waits at the instrument, the others once
     * the native method is the top of the thread's stack.
     */
    private static boolean inside(Thread thread, String call) throws InterruptedException {
        String method = call.equals("await") ? "awaitEvent" : call.startsWith("read") ? "read" : call;
        for (int look = 0; look < INSIDE_LOOKS; ++look) {
            if (call.equals("flush") ? Models.pendingOut(PORT) == 1 : inNative(thread, method)) {
                return true;
            }
            Thread.sleep(1);
        }
        return false;
    }

    private static boolean inNative(Thread thread, String method) {
        StackTraceElement[] stack = thread.getStackTrace();
        return stack.length > 0 && stack[0].isNativeMethod() && stack[0].getMethodName().equals(method)
                && stack[0].getClassName().equals(UsbJob.class.getName());
    }
}
