package prismolcheck;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** A second host JVM running {@link BridgeProcess}, driven line by line. */
final class Child implements AutoCloseable {
    private final Process process;
    private final Writer toChild;
    private final BufferedReader fromChild;

    /**
     * Starts the child with this JVM's environment plus `environment`,
     * loading the bridge from `libraryPath`.
     */
    Child(String libraryPath, Map<String, String> environment) throws IOException {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> command = new ArrayList<>();
        command.add(java);
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + libraryPath);
        command.add("-cp");
        command.add(classPath());
        command.add(BridgeProcess.class.getName());
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().putAll(environment);
        builder.redirectErrorStream(true);
        process = builder.start();
        toChild = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
        fromChild = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
    }

    Child(Map<String, String> environment) throws IOException {
        this(System.getProperty("java.library.path"), environment);
    }

    /** The jars of this test and of the host classes. */
    static String classPath() {
        return location(Child.class) + File.pathSeparator
                + location(de.tesk.device.foreigndevices.spectrometer.NativeCalls.class);
    }

    private static String location(Class<?> type) {
        try {
            return new File(type.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    /** Runs one line in the child and answers its result; JNI check findings fail the call. */
    String run(String line) throws IOException {
        toChild.write(line + "\n");
        toChild.flush();
        String answer;
        while ((answer = fromChild.readLine()) != null) {
            if (answer.startsWith(BridgeProcess.ANSWER)) {
                return answer.substring(BridgeProcess.ANSWER.length());
            }
            if (answer.contains("WARNING in native method") || answer.contains("FATAL ERROR in native method")) {
                throw new IllegalStateException("JNI check in the child: " + answer);
            }
        }
        throw new IOException("child ended before answering " + line);
    }

    /** Ends the child with SIGKILL. */
    void kill() throws InterruptedException {
        process.destroyForcibly();
        process.waitFor();
    }

    /**
     * Closes the child's input, which ends it as a host ends: its main
     * returns and the process exits through its exit handlers.  A child that
     * does not end (an exit handler that hangs) is killed and fails the test.
     */
    @Override
    public void close() throws IOException {
        toChild.close();
        try {
            if (!process.waitFor(60, java.util.concurrent.TimeUnit.SECONDS)) {
                kill();
                throw new IllegalStateException("the child did not end after its input was closed");
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
