package korv.common.curvix;

/** The line y = coef0 + coef1 * x. */
public class LineObj {
    public double coef0;
    public double coef1;
}
