package prismolcheck;

import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;

/**
 * Lines of {@link Bridge#run} for a host whose measuring thread is a
 * {@link Thread} subclass whose interrupt() runs a line (a native call)
 * before it interrupts the thread (all times in milliseconds):
 * <ul>
 * <li>"handler start": starts that thread; it runs the lines given to it.
 * <li>"handler do <line>": runs the line on that thread and answers its
 * answer (bounded).
 * <li>"handler oninterrupt <delay> <line>": the thread's next interrupt()
 * marks itself begun, waits `delay`, runs `line` on the calling thread and
 * then interrupts the thread; "handler begun" waits (bounded) until such an
 * interrupt() has begun; "handler handled" waits (bounded) until it has
 * run its line and answers "<line's answer> <its time> own|other" (whether
 * it ran on the thread itself).
 * <li>"handler manager": from then on, an interrupt() of that thread made
 * by another thread first takes the host's manager monitor (as a host's
 * bookkeeping of its measurements would); "handler holding <line>" runs
 * the line on that thread while it holds that monitor, once such an
 * interrupt() waits for it (bounded), and answers "<line's answer> <its
 * time> <the thread's interrupt status after it>".
 * </ul>
 * A Thread argument written "handling" is that thread, wherever the line
 * runs.
 */
final class Handlers {
    private static final Object lock = new Object();
    private static HandlingThread thread;
    private static String onInterrupt;
    private static long onInterruptDelayMs;
    private static boolean begun;
    private static String handled;
    /** The host's manager monitor, which interrupt() takes with "handler manager". */
    private static final Object manager = new Object();
    private static boolean managed;
    private static boolean managerWanted;
    private static final String HOLDING = "holding ";

    private Handlers() {}

    /** The measuring thread whose interrupt() calls natives. */
    static final class HandlingThread extends Thread {
        private final BlockingQueue<String> lines = new ArrayBlockingQueue<>(1);
        private final BlockingQueue<String> answers = new ArrayBlockingQueue<>(1);

        HandlingThread() {
            super("handling");
            setDaemon(true);
        }

        @Override
        public void run() {
            boolean woken = false;
            for (;;) {
                String line;
                try {
                    line = lines.take();
                } catch (InterruptedException e) {
                    // A wake-up between lines stays for the next line to see.
                    woken = true;
                    continue;
                }
                if (woken) {
                    woken = false;
                    super.interrupt();
                }
                answers.add(line.startsWith(HOLDING) ? holding(line.substring(HOLDING.length()))
                        : BridgeProcess.answerOf(line));
            }
        }

        /** Runs `line` holding the manager monitor, once another thread's interrupt() waits for it. */
        private String holding(String line) {
            synchronized (manager) {
                if (!awaitLocked(() -> managerWanted)) {
                    return "no interrupt wants the manager";
                }
                long start = System.nanoTime();
                String answer = BridgeProcess.answerOf(line);
                long ms = (System.nanoTime() - start) / 1_000_000;
                return answer + " " + ms + " " + isInterrupted();
            }
        }

        @Override
        public void interrupt() {
            boolean takesManager;
            synchronized (lock) {
                takesManager = managed && Thread.currentThread() != this;
                if (takesManager) {
                    managerWanted = true;
                    lock.notifyAll();
                }
            }
            if (takesManager) {
                synchronized (manager) {
                    // The host's bookkeeping of the thread's measurements.
                }
            }
            String line;
            long delayMs;
            synchronized (lock) {
                line = onInterrupt;
                delayMs = onInterruptDelayMs;
                onInterrupt = null;
                if (line != null) {
                    begun = true;
                    lock.notifyAll();
                }
            }
            if (line != null) {
                try {
                    Thread.sleep(delayMs);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                long start = System.nanoTime();
                String answer = BridgeProcess.answerOf(line);
                long ms = (System.nanoTime() - start) / 1_000_000;
                String where = Thread.currentThread() == this ? "own" : "other";
                synchronized (lock) {
                    handled = answer + " " + ms + " " + where;
                    lock.notifyAll();
                }
            }
            super.interrupt();
        }

        /** Runs `line` on this thread; false when the thread is still busy with one. */
        boolean give(String line) {
            return lines.offer(line);
        }

        /**
         * The answer of the line given (bounded); a wake-up of the waiting
         * thread meanwhile stays on it for its own lines.
         */
        String answer() {
            long end = System.currentTimeMillis() + Bridge.WAIT_BOUND_MS;
            boolean woken = false;
            String answer = null;
            while (answer == null && System.currentTimeMillis() < end) {
                try {
                    answer = answers.poll(end - System.currentTimeMillis(), TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    woken = true;
                }
            }
            if (woken) {
                Thread.currentThread().interrupt();
            }
            return answer == null ? "no answer" : answer;
        }
    }

    static HandlingThread handlingThread() {
        synchronized (lock) {
            return thread;
        }
    }

    /** The answer of a handler line. */
    static String run(String line) throws Exception {
        String[] words = line.trim().split("\\s+", 4);
        switch (words[1]) {
            case "start": {
                HandlingThread started = new HandlingThread();
                synchronized (lock) {
                    thread = started;
                }
                started.start();
                return "started";
            }
            case "do":
                return handlingThread().give(rest(line, 2)) ? handlingThread().answer() : "busy";
            case "oninterrupt":
                synchronized (lock) {
                    onInterruptDelayMs = Long.parseLong(words[2]);
                    onInterrupt = rest(line, 3);
                    begun = false;
                    handled = null;
                }
                return "installed";
            case "manager":
                synchronized (lock) {
                    managed = true;
                    managerWanted = false;
                }
                return "managed";
            case "holding":
                synchronized (lock) {
                    managerWanted = false;
                }
                return handlingThread().give(HOLDING + rest(line, 2)) ? handlingThread().answer() : "busy";
            case "begun":
                return awaitLocked(() -> begun) ? "begun" : "not begun";
            case "handled":
                return awaitLocked(() -> handled != null) ? handled : "not handled";
            default:
                throw new IllegalArgumentException("unknown handler line " + line);
        }
    }

    /** The line after its first `words` words. */
    private static String rest(String line, int words) {
        return line.trim().split("\\s+", words + 1)[words];
    }

    /** Waits (bounded) for `condition`; a wake-up of the waiting thread meanwhile stays on it. */
    private static boolean awaitLocked(BooleanSupplier condition) {
        long end = System.currentTimeMillis() + Bridge.WAIT_BOUND_MS;
        boolean woken = false;
        try {
            synchronized (lock) {
                while (!condition.getAsBoolean()) {
                    long left = end - System.currentTimeMillis();
                    if (left <= 0) {
                        return false;
                    }
                    try {
                        lock.wait(left);
                    } catch (InterruptedException e) {
                        woken = true;
                    }
                }
                return true;
            }
        } finally {
            if (woken) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
