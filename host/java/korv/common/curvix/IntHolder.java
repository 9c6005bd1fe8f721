package korv.common.curvix;

/** An int that a native method reads and writes back. */
public class IntHolder {
    public int value;

    public IntHolder() {}

    public IntHolder(int value) {
        this.value = value;
    }
}
