package korv.common.curvix;

/** One axis of the graph that shows the curve: world range and pixels. */
public class GraphParam {
    public double minWld;
    public double maxWld;
    public int pix;

    public GraphParam() {}

    public GraphParam(double minWld, double maxWld, int pix) {
        this.minWld = minWld;
        this.maxWld = maxWld;
        this.pix = pix;
    }
}
