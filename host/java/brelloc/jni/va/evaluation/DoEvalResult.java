package brelloc.jni.va.evaluation;

import java.util.ArrayList;
import java.util.List;

/** What one evaluation returns: peaks, outputs, smoothed data, spikes, messages, debug lines. */
public class DoEvalResult {
    private final List<Result> results = new ArrayList<>();
    private final List<Output> outputs = new ArrayList<>();
    private final List<Double> smoothedData = new ArrayList<>();
    private final List<Integer> spikes = new ArrayList<>();
    private final List<MessageText> messages = new ArrayList<>();
    private final List<String> debugMessages = new ArrayList<>();
    private boolean aborted;

    public DoEvalResult() {}

    public void addResult(Result result) { results.add(result); }
    public void addOutput(Output output) { outputs.add(output); }
    public void addSmoothedDataValue(double value) { smoothedData.add(value); }
    public void addSpike(int position) { spikes.add(position); }
    public void addMessage(MessageText message) { messages.add(message); }
    public void addDebugMessage(String line) { debugMessages.add(line); }
    public void setAborted(boolean aborted) { this.aborted = aborted; }

    public List<Result> getResults() { return results; }
    public List<Output> getOutputs() { return outputs; }
    public double[] getSmoothedData() { return smoothedData.stream().mapToDouble(Double::doubleValue).toArray(); }
    public int[] getSpikes() { return spikes.stream().mapToInt(Integer::intValue).toArray(); }
    public List<MessageText> getMessages() { return messages; }
    public List<String> getDebugMessages() { return debugMessages; }
    public boolean isAborted() { return aborted; }
}
