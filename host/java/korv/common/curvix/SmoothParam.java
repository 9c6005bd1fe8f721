package korv.common.curvix;

/** Smoothing of one coordinate: degree 1 straight segments, 3 smoothing spline. */
public class SmoothParam {
    public boolean forceMonoton;
    public int degree;
    public double smtFct;

    public SmoothParam() {}

    public SmoothParam(int degree, double smtFct) {
        this.degree = degree;
        this.smtFct = smtFct;
    }
}
