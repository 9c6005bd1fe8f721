package korv.common.curvix;

/** A double that a native method reads and writes back. */
public class DoubleHolder {
    public double value;

    public DoubleHolder() {}

    public DoubleHolder(double value) {
        this.value = value;
    }
}
