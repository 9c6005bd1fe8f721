package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

import korv.common.systemutil.WinUtil;

/**
 * Runs a probe's main method in a JVM of its own (with -Xcheck:jni), for the
 * natives that read the process environment: a JVM cannot change its own.
 */
final class ChildJvm {
    private static final long LIMIT_SECONDS = 120;

    private ChildJvm() {
    }

    static String env(String name) {
        String value = System.getenv(name);
        assertTrue(value != null && !value.isEmpty(), name + " must be set by the test's environment");
        return value;
    }

    private static String jarOf(Class<?> type) {
        try {
            return new File(type.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /**
     * The probe's standard output; fails the test on a non-zero exit or a JNI
     * warning in either output (libraries' notices on stderr are not compared).
     */
    static String run(Class<?> probe, Map<String, String> environment, List<String> unset, String... args)
            throws IOException, InterruptedException {
        return runWithErrors(probe, environment, unset, args)[0];
    }

    /** The probe's standard output and, second, both outputs together. */
    static String[] runWithErrors(Class<?> probe, Map<String, String> environment, List<String> unset,
            String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + "/bin/java");
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        command.add("-cp");
        command.add(jarOf(probe) + File.pathSeparator + jarOf(WinUtil.class));
        command.add(probe.getName());
        command.addAll(List.of(args));
        File errors = File.createTempFile("oskelt-probe", ".err");
        errors.deleteOnExit();
        ProcessBuilder builder = new ProcessBuilder(command).redirectError(errors);
        for (String name : unset) {
            builder.environment().remove(name);
        }
        builder.environment().putAll(environment);
        Process process = builder.start();
        byte[] output = process.getInputStream().readAllBytes();
        assertTrue(process.waitFor(LIMIT_SECONDS, TimeUnit.SECONDS), "the probe did not end");
        String text = new String(output, StandardCharsets.UTF_8);
        String all = text + new String(Files.readAllBytes(errors.toPath()), StandardCharsets.UTF_8);
        Files.delete(errors.toPath());
        assertEquals(0, process.exitValue(), all);
        assertFalse(all.contains("WARNING in native method"), all);
        assertFalse(all.contains("WARNING: JNI local refs"), all);
        return new String[] {text, all};
    }

    /** The text of hex(text); "<null>" in any form stands for null. */
    static String unhex(String hex) {
        if (hex.equals("null")) {
            return null;
        }
        StringBuilder out = new StringBuilder();
        for (String unit : hex.split("\\.")) {
            if (!unit.isEmpty()) {
                out.append((char) Integer.parseInt(unit, 16));
            }
        }
        String text = out.toString();
        return text.equals("<null>") ? null : text;
    }

    /** A text as its UTF-16 units in hex, so that no output or argument encoding changes it. */
    static String hex(String text) {
        if (text == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder();
        for (char c : text.toCharArray()) {
            out.append(String.format("%04x.", (int) c));
        }
        return out.toString();
    }
}
