package brelloc.jni.va.evaluation;

/** A manually given base line: start and end potential and slopes, each with its set flag. */
public class ManualBase {
    private boolean startSet;
    private boolean endSet;
    private boolean slope1Set;
    private boolean slope2Set;
    private double start;
    private double end;
    private double slope1;
    private double slope2;

    public ManualBase() {}

    public void setStart(double start) { this.start = start; this.startSet = true; }
    public void setEnd(double end) { this.end = end; this.endSet = true; }
    public void setSlope1(double slope1) { this.slope1 = slope1; this.slope1Set = true; }
    public void setSlope2(double slope2) { this.slope2 = slope2; this.slope2Set = true; }
    public void setStartSet(boolean set) { this.startSet = set; }
    public void setEndSet(boolean set) { this.endSet = set; }
    public void setSlope1Set(boolean set) { this.slope1Set = set; }
    public void setSlope2Set(boolean set) { this.slope2Set = set; }

    public boolean isStartSet() { return startSet; }
    public boolean isEndSet() { return endSet; }
    public boolean isSlope1Set() { return slope1Set; }
    public boolean isSlope2Set() { return slope2Set; }
    public double getStart() { return start; }
    public double getEnd() { return end; }
    public double getSlope1() { return slope1; }
    public double getSlope2() { return slope2; }
}
