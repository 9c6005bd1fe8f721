package korv.common.curvix;

/** A tangent: its point, its line and the second derivative at the point. */
public class TangentObj {
    public IpxyObj pnt = new IpxyObj();
    public LineObj lin = new LineObj();
    public double d2x;
}
