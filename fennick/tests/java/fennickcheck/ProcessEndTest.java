package fennickcheck;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import korv.common.usb.UsbJob;
import org.junit.jupiter.api.Test;

/**
 * Host JVMs that end in every way while a thread is inside a call of the
 * library (EndingHost), all started at once: each ends with its own status,
 * none hangs, none leaves a JVM crash report.  The library's end waits
 * without limit here, so a call that stays inside hangs its host.
 */
class ProcessEndTest {
    private static final long LIMIT_SECONDS = 120;
    private static final String[] ENDINGS = {"return", "exit", "halt", "throw"};
    private static final String[] CALLS = {"read0", "read2", "await", "flush"};

    private record Host(String ending, String call, Process process, Path folder, Path output) {
        String name() {
            return ending + " with a thread in " + call;
        }
    }

    private static int statusOf(String ending) {
        switch (ending) {
            case "exit":
                return EndingHost.EXIT_STATUS;
            case "halt":
                return EndingHost.HALT_STATUS;
            case "throw":
                return EndingHost.UNCAUGHT_STATUS;
            default:
                return 0;
        }
    }

    private static String jarOf(Class<?> type) {
        try {
            return new File(type.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    private static Host start(String ending, String call) throws IOException {
        Path folder = Files.createTempDirectory("fennick-ending");
        Path output = folder.resolve("output.txt");
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + "/bin/java");
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        command.add("-cp");
        command.add(jarOf(EndingHost.class) + File.pathSeparator + jarOf(UsbJob.class));
        command.add(EndingHost.class.getName());
        command.add(ending);
        command.add(call);
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile())
                .redirectErrorStream(true).redirectOutput(output.toFile());
        // The end waits for every call to leave, however long it takes.
        builder.environment().put("SYSTEM_TIMING", "fennick.endWait=4294967295");
        return new Host(ending, call, builder.start(), folder, output);
    }

    @Test
    void everyEndingEndsTheHostWhateverCallIsInside() throws Exception {
        List<Host> hosts = new ArrayList<>();
        for (String ending : ENDINGS) {
            for (String call : CALLS) {
                hosts.add(start(ending, call));
            }
        }
        // One limit for all: they run at once.
        long limit = System.nanoTime() + TimeUnit.SECONDS.toNanos(LIMIT_SECONDS);
        List<String> faults = new ArrayList<>();
        for (Host host : hosts) {
            long left = Math.max(0, limit - System.nanoTime());
            boolean ended = host.process().waitFor(left, TimeUnit.NANOSECONDS);
            if (!ended) {
                host.process().destroyForcibly().waitFor();
            }
            String output = Files.readString(host.output(), StandardCharsets.UTF_8);
            List<String> reports;
            try (Stream<Path> files = Files.list(host.folder())) {
                reports = files.map(p -> p.getFileName().toString()).filter(n -> n.startsWith("hs_err")).toList();
            }
            if (!ended) {
                faults.add(host.name() + ": hangs");
            } else if (host.process().exitValue() != statusOf(host.ending())) {
                faults.add(host.name() + ": status " + host.process().exitValue() + ", expected "
                        + statusOf(host.ending()) + "\n" + output);
            }
            if (!reports.isEmpty()) {
                faults.add(host.name() + ": crash report " + reports);
            }
            if (output.contains("WARNING in native method") || output.contains("FATAL ERROR")) {
                faults.add(host.name() + ": JNI check\n" + output);
            }
            if (reports.isEmpty()) {
                Files.delete(host.output());
                Files.delete(host.folder());
            }
        }
        assertTrue(faults.isEmpty(), String.join("\n", faults));
    }
}
