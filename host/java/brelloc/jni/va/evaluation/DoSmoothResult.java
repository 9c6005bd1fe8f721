package brelloc.jni.va.evaluation;

import java.util.ArrayList;
import java.util.List;

/** What one smoothing returns: the despiked and smoothed curve, spikes, messages, debug lines. */
public class DoSmoothResult {
    private final List<Double> despikedSmoothedData = new ArrayList<>();
    private final List<Integer> spikes = new ArrayList<>();
    private final List<MessageText> messages = new ArrayList<>();
    private final List<String> debugMessages = new ArrayList<>();
    private boolean aborted;

    public DoSmoothResult() {}

    public void addDespikedSmoothedDataValue(double value) { despikedSmoothedData.add(value); }
    public void addSpike(int position) { spikes.add(position); }
    public void addMessage(MessageText message) { messages.add(message); }
    public void addDebugMessage(String line) { debugMessages.add(line); }
    public void setAborted(boolean aborted) { this.aborted = aborted; }

    public double[] getDespikedSmoothedData() {
        return despikedSmoothedData.stream().mapToDouble(Double::doubleValue).toArray();
    }
    public int[] getSpikes() { return spikes.stream().mapToInt(Integer::intValue).toArray(); }
    public List<MessageText> getMessages() { return messages; }
    public List<String> getDebugMessages() { return debugMessages; }
    public boolean isAborted() { return aborted; }
}
