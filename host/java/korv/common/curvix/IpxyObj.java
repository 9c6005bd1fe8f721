package korv.common.curvix;

/** A point of the curve: its interval, parameter and position. */
public class IpxyObj {
    public int indx;
    public int iDum;
    public double pGlo;
    public double xWld;
    public double yWld;
}
