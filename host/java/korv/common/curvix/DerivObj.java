package korv.common.curvix;

/** Values and derivatives at one curve point: x, y, dy/dx, d2y/dx2, dx/dt, dy/dt, d2x/dt2, d2y/dt2. */
public class DerivObj {
    public double x0;
    public double f0;
    public double f1;
    public double f2;
    public double x1;
    public double y1;
    public double x2;
    public double y2;
}
