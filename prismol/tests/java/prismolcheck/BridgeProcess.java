package prismolcheck;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * A host process of its own for the process tests: runs every line of its
 * standard input through {@link Bridge#run} and prints one answer line
 * ("error <text>" when the line could not be run).
 */
public final class BridgeProcess {
    /** Marks answer lines: the bridge writes its own notices to the standard output too. */
    static final String ANSWER = "=> ";

    private BridgeProcess() {}

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = in.readLine()) != null) {
            System.out.println(ANSWER + answerOf(line));
            System.out.flush();
        }
    }

    /** The answer of {@link Bridge#run} to `line`, or "error <text>". */
    static String answerOf(String line) {
        try {
            return Bridge.run(line);
        } catch (Exception e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            return "error " + cause;
        }
    }
}
