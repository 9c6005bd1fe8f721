package prismolcheck;

import de.tesk.device.foreigndevices.spectrometer.NativeCalls;

import java.util.function.Consumer;

/**
 * Lines of {@link Bridge#run} for hosts that act inside the callbacks and
 * watch their calls' times (all times in milliseconds, answers as text):
 * <ul>
 * <li>"endinhandler added|removed <delay> <line>": the next deviceAdded or
 * deviceRemoved handler starts nExit(1) on a thread of its own as it begins,
 * then waits `delay` and runs `line` on the callback's thread;
 * "handled" waits (bounded) for both and answers "<line's answer>
 * <its time> <nExit's answer> <nExit's time>".
 * <li>"poll start" calls nGetAllSerialNumbersOfSpectrometers every
 * {@link #POLL_MS} on a thread of its own; "poll stop" ends it and answers
 * the longest call's time.
 * <li>"slowremoved <delay>": the next deviceRemoved handler keeps its
 * (window) thread `delay` long; "removedbegun" waits (bounded) until it
 * has begun.
 * <li>"now": this JVM's clock; "stamp <serial> <type>": the time stamp of
 * instance 1's spectrum of that type ("null" without one); "quiet <time>":
 * sleeps that long, "quiet" or "interrupted".
 * </ul>
 */
final class Hooks {
    static final long POLL_MS = 20;

    private static final Object lock = new Object();
    private static String nativeAnswer;
    private static long nativeMs;
    private static Thread exit;
    private static volatile String exitAnswer;
    private static volatile long exitMs;
    private static Thread poller;
    private static volatile boolean polling;
    private static volatile long longestPollMs;
    private static boolean removedBegun;

    private Hooks() {}

    /** The answer of a hook line, or null when `words` is none. */
    static String run(String line, String[] words) throws Exception {
        switch (words[0]) {
            case "endinhandler":
                return endInHandler(words[1], Long.parseLong(words[2]), line.trim().split("\\s+", 4)[3]);
            case "handled":
                return handled();
            case "slowremoved":
                return slowRemoved(Long.parseLong(words[1]));
            case "removedbegun":
                return removedBegun();
            case "poll":
                return words[1].equals("start") ? startPolling() : stopPolling();
            case "now":
                return String.valueOf(System.currentTimeMillis());
            case "stamp": {
                Object spectrum = NativeCalls.nGetSpectrum(1, words[1], Integer.parseInt(words[2]));
                return spectrum == null ? "null"
                        : String.valueOf(spectrum.getClass().getField("timeMs").getLong(spectrum));
            }
            case "quiet":
                try {
                    Thread.sleep(Long.parseLong(words[1]));
                    return "quiet";
                } catch (InterruptedException e) {
                    return "interrupted";
                }
            default:
                return null;
        }
    }

    static String endInHandler(String callback, long delayMs, String nativeLine) {
        synchronized (lock) {
            nativeAnswer = null;
            exit = null;
        }
        Consumer<String> handler = once(serial -> {
            Thread ending = new Thread(() -> {
                long start = System.nanoTime();
                try {
                    exitAnswer = Bridge.run("tesk nExit 1");
                } catch (Exception e) {
                    exitAnswer = "error " + e;
                }
                exitMs = (System.nanoTime() - start) / 1_000_000;
            });
            synchronized (lock) {
                exit = ending;
            }
            ending.start();
            String answer;
            long start = 0;
            try {
                Thread.sleep(delayMs);
                start = System.nanoTime();
                answer = Bridge.run(nativeLine);
            } catch (Exception e) {
                answer = "error " + e;
            }
            synchronized (lock) {
                nativeMs = (System.nanoTime() - start) / 1_000_000;
                nativeAnswer = answer;
                lock.notifyAll();
            }
        });
        if (callback.equals("added")) {
            NativeCalls.setAddedListener(handler);
        } else {
            NativeCalls.setRemovedListener(handler);
        }
        return "installed";
    }

    /** A callback handler that runs `body` for its first call only. */
    static Consumer<String> once(Consumer<String> body) {
        return new Consumer<String>() {
            boolean called;

            @Override
            public void accept(String serial) {
                if (called) {
                    return;
                }
                called = true;
                body.accept(serial);
            }
        };
    }

    static String slowRemoved(long delayMs) {
        synchronized (lock) {
            removedBegun = false;
        }
        NativeCalls.setRemovedListener(once(serial -> {
            synchronized (lock) {
                removedBegun = true;
                lock.notifyAll();
            }
            try {
                Thread.sleep(delayMs);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }));
        return "installed";
    }

    static String removedBegun() throws InterruptedException {
        synchronized (lock) {
            long end = System.currentTimeMillis() + Bridge.WAIT_BOUND_MS;
            while (!removedBegun && System.currentTimeMillis() < end) {
                lock.wait(Bridge.WAIT_BOUND_MS);
            }
            return removedBegun ? "begun" : "not begun";
        }
    }

    static String handled() throws InterruptedException {
        Thread ending;
        String answer;
        long ms;
        synchronized (lock) {
            long end = System.currentTimeMillis() + Bridge.WAIT_BOUND_MS;
            while (nativeAnswer == null && System.currentTimeMillis() < end) {
                lock.wait(Bridge.WAIT_BOUND_MS);
            }
            ending = exit;
            answer = nativeAnswer;
            ms = nativeMs;
        }
        NativeCalls.setAddedListener(null);
        NativeCalls.setRemovedListener(null);
        if (answer == null || ending == null) {
            return "no handler";
        }
        ending.join(Bridge.WAIT_BOUND_MS);
        return answer + " " + ms + " " + exitAnswer + " " + exitMs;
    }

    static String startPolling() {
        polling = true;
        longestPollMs = 0;
        poller = new Thread(() -> {
            while (polling) {
                long start = System.nanoTime();
                NativeCalls.nGetAllSerialNumbersOfSpectrometers();
                longestPollMs = Math.max(longestPollMs, (System.nanoTime() - start) / 1_000_000);
                try {
                    Thread.sleep(POLL_MS);
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        poller.start();
        return "polling";
    }

    static String stopPolling() throws InterruptedException {
        polling = false;
        poller.join(Bridge.WAIT_BOUND_MS);
        return String.valueOf(longestPollMs);
    }
}
