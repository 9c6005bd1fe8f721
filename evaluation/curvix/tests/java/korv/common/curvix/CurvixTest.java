package korv.common.curvix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

class CurvixTest {
    private static final double NO_VALUE = -Double.MAX_VALUE;
    private int handle;

    @AfterEach
    void release() {
        if (handle != 0) Curvix.Done(handle);
    }

    /** A calculated spline through y = x^3 - 3x at x = -2.5, -2.4, ..., 2.5. */
    private int cubicCurve() {
        handle = Curvix.Init(51);
        assertTrue(Curvix.setSmthParam(handle, new SmoothParam(3, 0.0), new SmoothParam(3, 0.0)));
        for (int i = 0; i <= 50; i++) {
            double x = (i - 25) / 10.0;
            assertTrue(Curvix.addPt(handle, x, x * x * x - 3 * x));
        }
        DoubleHolder length = new DoubleHolder();
        IntHolder knots = new IntHolder();
        assertTrue(Curvix.recalc(handle, length, knots));
        assertEquals(51, knots.value);
        assertTrue(Curvix.setGraphParam(handle, new GraphParam(-3, 3, 800), new GraphParam(-20, 20, 600)));
        return handle;
    }

    @Test
    void handleLifecycle() {
        handle = Curvix.Init(10);
        assertNotEquals(0, handle);
        int other = Curvix.Init(10);
        assertNotEquals(handle, other);
        assertTrue(Curvix.Done(other));
        assertFalse(Curvix.Done(other));
        assertEquals(0, Curvix.Init(0));
        assertEquals(0, Curvix.Init(-5));
        assertEquals(0, Curvix.Init(2097050));

        // an unknown handle answers false and leaves every holder alone
        DoubleHolder x = new DoubleHolder(7.5);
        DoubleHolder y = new DoubleHolder(-1.25);
        IntHolder n = new IntHolder(42);
        ParallelTangents result = new ParallelTangents();
        result.lft.pnt.xWld = 3.0;
        result.rgt.lin.coef1 = 4.0;
        assertFalse(Curvix.addPt(other, 1, 2));
        assertFalse(Curvix.recalc(other, x, n));
        assertFalse(Curvix.eval(other, 0.1, x, y));
        assertFalse(Curvix.knot(other, 0, x, y));
        assertFalse(Curvix.reset(other));
        assertFalse(Curvix.findParallelTangents(other, 0.5, 0, result));
        assertFalse(Curvix.findTangentInActIntervalQ(other, 0.1, x, y, x, y));
        assertEquals(7.5, x.value);
        assertEquals(-1.25, y.value);
        assertEquals(42, n.value);
        assertEquals(3.0, result.lft.pnt.xWld);
        assertEquals(4.0, result.rgt.lin.coef1);
    }

    @Test
    void recalcEvalAndKnotsOnALine() {
        handle = Curvix.Init(5);
        for (int i = 0; i <= 4; i++) assertTrue(Curvix.addPt(handle, i, 2.0 * i + 1));
        DoubleHolder length = new DoubleHolder(-9);
        IntHolder knots = new IntHolder(-9);
        DoubleHolder x = new DoubleHolder();
        DoubleHolder y = new DoubleHolder();
        assertFalse(Curvix.eval(handle, 0.1, x, y));  // not calculated yet
        assertTrue(Curvix.recalc(handle, length, knots));
        assertEquals(5, knots.value);
        assertEquals(Math.sqrt(2.0), length.value, 1e-12);  // the diagonal of the unit square
        for (double t : new double[] {0.0, 0.3, 0.7, 1.2, 1.41}) {
            assertTrue(Curvix.eval(handle, t, x, y));
            assertEquals(4 * t / Math.sqrt(2.0), x.value, 1e-12);
            assertEquals(2 * x.value + 1, y.value, 1e-12);
        }
        assertFalse(Curvix.eval(handle, length.value, x, y));  // the end is outside
        assertEquals(NO_VALUE, x.value);
        assertTrue(Curvix.knot(handle, 0, x, y));
        assertEquals(0.0, x.value);
        assertEquals(0.0, y.value);
        assertTrue(Curvix.knot(handle, 4, x, y));
        assertEquals(1.0, x.value);
        assertEquals(1.0, y.value);
        x.value = 5;
        assertFalse(Curvix.knot(handle, 5, x, y));
        assertFalse(Curvix.knot(handle, -1, x, y));
        assertEquals(5.0, x.value);
        assertTrue(Curvix.reset(handle));

        DoubleHolder x1 = new DoubleHolder(), y1 = new DoubleHolder(), x2 = new DoubleHolder(), y2 = new DoubleHolder();
        assertTrue(Curvix.findTangentInActIntervalQ(handle, 0.1, x1, y1, x2, y2));
        assertEquals(0.0, x1.value, 1e-12);
        assertEquals(1.0, y1.value, 1e-12);
        assertEquals(4.0, x2.value, 1e-12);
        assertEquals(9.0, y2.value, 1e-12);
    }

    @Test
    void nearestPointOnACircleArc() {
        handle = Curvix.Init(41);
        assertTrue(Curvix.setSmthParam(handle, new SmoothParam(3, 0.0), new SmoothParam(3, 0.0)));
        for (int i = 0; i <= 40; i++) {
            double th = 0.2 + (Math.PI - 0.4) * i / 40;
            Curvix.addPt(handle, Math.cos(th), Math.sin(th));
        }
        DoubleHolder t = new DoubleHolder(5);
        DerivObj d = new DerivObj();
        assertFalse(Curvix.evaluateAllDeriv(handle, 0, 0, t, d));  // not calculated
        assertEquals(-1.0, t.value);
        assertTrue(Curvix.recalc(handle, new DoubleHolder(), new IntHolder()));
        // equal pixels per unit on both axes
        assertTrue(Curvix.setGraphParam(handle, new GraphParam(-1.2, 1.2, 600), new GraphParam(-0.2, 1.2, 350)));
        for (double phi : new double[] {1.5, 0.6, 2.4, 1.1}) {
            for (double r : new double[] {1.4, 1.1, 0.7}) {
                assertTrue(Curvix.evaluateAllDeriv(handle, r * Math.cos(phi), r * Math.sin(phi), t, d));
                // The point found lies on the arc at the foot of the radius
                // through the pointer (the tolerance of one knot spacing,
                // 0.07, is far wider than a pixel).
                double tolerance = 0.08;
                assertEquals(Math.cos(phi), d.x0, tolerance);
                assertEquals(Math.sin(phi), d.f0, tolerance);
                assertEquals(1.0, Math.hypot(d.x0, d.f0), 1e-4);
                assertEquals(-1 / Math.tan(Math.atan2(d.f0, d.x0)), d.f1, 2e-2);
                DoubleHolder ex = new DoubleHolder(), ey = new DoubleHolder();
                assertTrue(Curvix.eval(handle, t.value, ex, ey));
                assertEquals(d.x0, ex.value, 1e-12);
                assertEquals(d.f0, ey.value, 1e-12);
            }
        }
    }

    @Test
    void nearestPointIsNotEndedByAChordFarAcross() {
        // y = x^3 - 3x through 40 points; from the middle knot the first
        // chord whose band holds the pointer lies 269 px across it, while the
        // curve passes within a pixel
        handle = Curvix.Init(40);
        assertTrue(Curvix.setSmthParam(handle, new SmoothParam(3, 0.0), new SmoothParam(3, 0.0)));
        for (int i = 0; i < 40; i++) {
            double x = -2 + 4.0 * i / 39;
            assertTrue(Curvix.addPt(handle, x, x * x * x - 3 * x));
        }
        assertTrue(Curvix.recalc(handle, new DoubleHolder(), new IntHolder()));
        assertTrue(Curvix.setGraphParam(handle, new GraphParam(-2.2, 2.2, 800), new GraphParam(-2.2, 2.2, 600)));
        DoubleHolder t = new DoubleHolder();
        DerivObj d = new DerivObj();
        assertTrue(Curvix.evaluateAllDeriv(handle, -1.701953, 0.197169, t, d));
        assertEquals(0.55425, t.value, 5e-5);
        double pixels = Math.hypot((d.x0 + 1.701953) * 800 / 4.4, (d.f0 - 0.197169) * 600 / 4.4);
        assertTrue(pixels < 1.0, "the point found lies " + pixels + " px from the pointer");
    }

    @Test
    void pointerOnTheCurrentPositionDoesNotHang() {
        cubicCurve();
        DoubleHolder t = new DoubleHolder();
        DerivObj d = new DerivObj();
        assertTimeoutPreemptively(Duration.ofSeconds(10), () -> {
            assertTrue(Curvix.evaluateAllDeriv(handle, 0.7, 0.7 * 0.7 * 0.7 - 2.1, t, d));
            double x = d.x0, y = d.f0;
            // again exactly on the position found: the search has no direction
            assertTrue(Curvix.evaluateAllDeriv(handle, x, y, t, d));
            assertEquals(x, d.x0, 1e-9);
            assertEquals(y, d.f0, 1e-9);
        });
    }

    @Test
    void graphWindowsThatCannotBeScaledAreRefused() {
        cubicCurve();
        assertTimeoutPreemptively(Duration.ofSeconds(10), () -> {
            assertFalse(Curvix.setGraphParam(handle, new GraphParam(1, 1, 800), new GraphParam(-20, 20, 600)));
            assertFalse(Curvix.setGraphParam(handle, new GraphParam(-3, 3, 800), new GraphParam(5, 5, 600)));
            assertFalse(Curvix.setGraphParam(handle, new GraphParam(Double.NaN, 3, 800), new GraphParam(-20, 20, 600)));
            assertFalse(Curvix.setGraphParam(handle, new GraphParam(-3, Double.POSITIVE_INFINITY, 800),
                    new GraphParam(-20, 20, 600)));
            assertFalse(Curvix.setGraphParam(handle, new GraphParam(-3, 3, 0), new GraphParam(-20, 20, 600)));
            // edges as far out as doubles go: the window stays usable
            assertTrue(Curvix.setGraphParam(handle, new GraphParam(-Double.MAX_VALUE / 4, Double.MAX_VALUE / 4, 800),
                    new GraphParam(-20, 20, 600)));
        });
    }

    @Test
    void parallelAndMiddleTangentsOfTheCubic() {
        cubicCurve();
        // t exactly on the knot x = 1.5 (knot 40), and t inside an interval
        double onKnot = knotT(40);
        for (double t : new double[] {onKnot, 0.77 * knotT(50)}) {
            ParallelTangents p = new ParallelTangents();
            IpxyObj pnt = p.lft.pnt;
            assertTrue(Curvix.findParallelTangents(handle, t, 0, p));
            assertSame(pnt, p.lft.pnt);  // filled in place
            double x0 = p.lft.pnt.xWld;
            double m = 3 * x0 * x0 - 3;
            assertEquals(t, p.lft.pnt.pGlo, 1e-15);
            assertEquals(-1, p.lft.pnt.iDum);
            assertEquals(m, p.lft.lin.coef1, 1e-2 * Math.abs(m));
            assertEquals(-x0, p.rgt.pnt.xWld, 1e-3);
            assertNotEquals(p.lft.pnt.pGlo, p.rgt.pnt.pGlo);
            assertEquals(p.lft.lin.coef1, p.rgt.lin.coef1);
            assertEquals(0.0, p.mid.pnt.xWld, 1e-3);
            assertEquals(-3.0, p.mid.lin.coef1, 1e-2);
            assertEquals(6 * x0, p.lft.d2x, 0.03 * Math.abs(6 * x0));
        }
        assertEquals(1.5, evalX(onKnot), 1e-12);
        ParallelTangents p = new ParallelTangents();
        assertTrue(Curvix.findParallelTangents(handle, onKnot, 0, p));
        assertEquals(40, p.lft.pnt.indx);
        assertEquals(onKnot, p.lft.pnt.pGlo);
    }

    /** sqrt(a^2 + b^2) computed as the library computes it. */
    private static double hypot(double a, double b) {
        double p = Math.abs(a), q = Math.abs(b);
        if (p >= q) {
            if (p == 0) return 0;
            double r = q / p;
            return p * Math.sqrt(r * r + 1);
        }
        double r = p / q;
        return q * Math.sqrt(r * r + 1);
    }

    /** The curve parameter of knot k: the chord length from knot 0 in normalised units. */
    private double knotT(int k) {
        DoubleHolder x = new DoubleHolder(), y = new DoubleHolder();
        assertTrue(Curvix.knot(handle, 0, x, y));
        double px = x.value, py = y.value, t = 0;
        for (int i = 1; i <= k; i++) {
            assertTrue(Curvix.knot(handle, i, x, y));
            t = i == 1 ? hypot(y.value - py, x.value - px) : t + hypot(y.value - py, x.value - px);
            px = x.value;
            py = y.value;
        }
        return t;
    }

    private double evalX(double t) {
        DoubleHolder x = new DoubleHolder(), y = new DoubleHolder();
        assertTrue(Curvix.eval(handle, t, x, y));
        return x.value;
    }

    @Test
    void badObjectsAnswerFalseWithoutCrashing() {
        cubicCurve();
        DoubleHolder x = new DoubleHolder(), y = new DoubleHolder();
        assertFalse(Curvix.eval(handle, 0.1, null, y));
        assertFalse(Curvix.eval(handle, 0.1, new Object(), y));
        assertFalse(Curvix.eval(handle, 0.1, new IntHolder(), y));  // value of the wrong type
        assertFalse(Curvix.recalc(handle, x, x));
        assertFalse(Curvix.setSmthParam(handle, null, new SmoothParam()));
        assertFalse(Curvix.setSmthParam(handle, new GraphParam(), new SmoothParam()));
        assertFalse(Curvix.setGraphParam(handle, new GraphParam(-3, 3, 800), null));
        assertFalse(Curvix.evaluateAllDeriv(handle, 0, 0, x, new Object()));
        assertFalse(Curvix.evaluateAllDeriv(handle, 0, 0, null, new DerivObj()));
        assertFalse(Curvix.findParallelTangents(handle, 0.5, 0, null));
        assertFalse(Curvix.findParallelTangents(handle, 0.5, 0, new Object()));
        ParallelTangents p = new ParallelTangents();
        p.mid.pnt = null;
        assertFalse(Curvix.findParallelTangents(handle, 0.5, 0, p));
        p = new ParallelTangents();
        p.rgt = null;
        assertFalse(Curvix.findParallelTangents(handle, 0.5, 0, p));
        p = new ParallelTangents();
        p.lft.lin = null;
        assertFalse(Curvix.findParallelTangents(handle, 0.5, 0, p));
        assertFalse(Curvix.specialValue(1, null));
        assertFalse(Curvix.findTangentInActIntervalQ(handle, 0.1, x, y, x, null));
        assertFalse(Curvix.addPt(handle, Double.NaN, 1));
        // the object still works
        assertTrue(Curvix.eval(handle, 0.1, x, y));
    }

    @Test
    void specialValuesAndVersion() {
        DoubleHolder v = new DoubleHolder(3);
        assertTrue(Curvix.specialValue(1, v));
        assertEquals(-Double.MAX_VALUE, v.value);
        assertTrue(Curvix.specialValue(0, v));
        assertEquals(0.0, v.value);
        assertTrue(Curvix.specialValue(7, v));
        assertEquals(0.0, v.value);
        String version = Curvix.verStrFun();
        assertTrue(version.startsWith("UNIT SplUni;"), version);
        assertTrue(version.contains(" 20080415_081500; "), version);
    }
}
