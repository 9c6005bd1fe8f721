package korv.common.curvix;

/** The result of findParallelTangents: tangent, middle and parallel tangent. */
public class ParallelTangents {
    public TangentObj lft = new TangentObj();
    public TangentObj mid = new TangentObj();
    public TangentObj rgt = new TangentObj();
}
