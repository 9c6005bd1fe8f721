package demo;

import brelloc.jni.va.evaluation.DoEvalResult;
import brelloc.jni.va.evaluation.DoSmoothResult;
import brelloc.jni.va.evaluation.MessageText;
import brelloc.jni.va.evaluation.OstriloJNI;
import brelloc.jni.va.evaluation.Output;
import brelloc.jni.va.evaluation.Substance;

import java.util.Locale;

/**
 * The host's road to the evaluation engine: library versions, the evaluation
 * of a synthetic voltammogram (three Gaussian peaks on a linear background,
 * and one expected substance that is absent) and the smoothing of a noisy
 * curve, all through the JNI bridge.
 */
public final class Demo {
    private static final double U_START = -1.2;
    private static final double U_END = -0.2;
    private static final int POINTS = 501;

    /** name, peak potential (V), height (A), standard deviation (V) */
    private static final Object[][] PEAKS = {
        {"Zn", -1.00, 2.0e-6, 0.030},
        {"Cd", -0.62, 1.2e-6, 0.025},
        {"Pb", -0.42, 1.6e-6, 0.025},
    };
    /** Expected as well, but not in the sample: the evaluation reports it. */
    private static final String ABSENT = "Cu";
    private static final double ABSENT_AT = -0.25;

    private Demo() {}

    /** Runs the road, then ends as an application does: by System.exit. */
    public static void main(String[] args) {
        run();
        System.exit(0);
    }

    private static void run() {
        System.out.println("Through the JNI bridge:");
        System.out.println("  OstriloBridge  " + OstriloJNI.getOstriloAdapterDllVersion());
        System.out.println("  OstriloBase    " + OstriloJNI.getOstriloDllVersion());

        double[] y = voltammogram(0.0);
        Substance[] substances = new Substance[PEAKS.length + 1];
        StringBuilder expected = new StringBuilder();
        for (int i = 0; i <= PEAKS.length; i++) {
            String name = i < PEAKS.length ? (String) PEAKS[i][0] : ABSENT;
            double at = i < PEAKS.length ? (Double) PEAKS[i][1] : ABSENT_AT;
            Substance s = new Substance(name, at, 0.05);
            s.setMinPeakWidth(0.01);
            s.setMaxPeakWidth(0.3);
            s.setMinPeakHeight(1.0e-8);
            s.setBaseLineType(1);
            substances[i] = s;
            expected.append(i == 0 ? "" : ", ").append(String.format(Locale.ROOT, "%s at %.2f V", name, at));
        }
        System.out.printf(Locale.ROOT, "%nEvaluating a synthetic voltammogram (method 1, linear automatic base lines):"
                + "%n  %d points from %.2f V to %.2f V; expecting %s%n", POINTS, U_START, U_END, expected);
        DoEvalResult eval = OstriloJNI.doEval(1, y, U_START, U_END, substances, null, 0, 0, 0);
        if (eval.getOutputs().isEmpty()) {
            System.out.println("  no peaks");
        } else {
            System.out.printf(Locale.ROOT, "  %-10s %12s %12s %12s   %s%n", "substance", "potential/V", "height/A",
                    "area/(A*V)", "generated: potential, height, area");
            for (Output o : eval.getOutputs()) {
                Object[] peak = generated(o.getSubstanceName());
                String truth = peak == null ? "" : String.format(Locale.ROOT, "%.4f, %.4e, %.4e", (Double) peak[1],
                        (Double) peak[2], (Double) peak[2] * (Double) peak[3] * Math.sqrt(2 * Math.PI));
                System.out.printf(Locale.ROOT, "  %-10s %12.4f %12.4e %12.4e   %s%n", o.getSubstanceName(),
                        o.getPeakVoltage(), o.getPeakHeight(), o.getPeakArea(), truth);
            }
        }
        printMessages(eval.getMessages(), eval.isAborted());

        double[] noisy = voltammogram(0.05);
        double step = (U_END - U_START) / (POINTS - 1);
        DoSmoothResult smooth = OstriloJNI.doSmooth(1, noisy, step, null, 0, 0);
        double[] smoothed = smooth.getDespikedSmoothedData();
        System.out.printf(Locale.ROOT, "%nSmoothing a noisy copy: %d values back, %d spikes removed%n",
                smoothed.length, smooth.getSpikes().length);
        if (smoothed.length == noisy.length) {
            System.out.printf(Locale.ROOT, "  %-12s %14s %14s %14s%n", "potential/V", "clean", "noisy", "smoothed");
            double[] clean = voltammogram(0.0);
            for (int i = 0; i < POINTS; i += 50) {
                System.out.printf(Locale.ROOT, "  %-12.3f %14.4e %14.4e %14.4e%n", U_START + i * step,
                        clean[i], noisy[i], smoothed[i]);
            }
        }
        printMessages(smooth.getMessages(), smooth.isAborted());
    }

    /** The curve with relative noise of the given size (a fixed pseudo-random sequence). */
    private static double[] voltammogram(double noise) {
        double[] y = new double[POINTS];
        long state = 12345;
        for (int i = 0; i < POINTS; i++) {
            double u = U_START + (U_END - U_START) * i / (POINTS - 1);
            double value = 2.0e-7 + 1.5e-7 * (u - U_START);
            for (Object[] peak : PEAKS) {
                double d = (u - (Double) peak[1]) / (Double) peak[3];
                value += (Double) peak[2] * Math.exp(-0.5 * d * d);
            }
            state = state * 6364136223846793005L + 1442695040888963407L;
            double r = ((state >>> 11) / (double) (1L << 53)) - 0.5;
            y[i] = value * (1.0 + noise * r);
        }
        return y;
    }

    /** The generated peak of a substance, or null. */
    private static Object[] generated(String name) {
        for (Object[] peak : PEAKS) {
            if (peak[0].equals(name)) {
                return peak;
            }
        }
        return null;
    }

    private static void printMessages(java.util.List<MessageText> messages, boolean aborted) {
        for (MessageText m : messages) {
            System.out.println("  " + m);
        }
        System.out.println("  " + (aborted ? "aborted" : "completed") + " with " + messages.size() + " message(s)");
    }
}
