package brelloc.jni.va.evaluation;

import java.util.ArrayList;
import java.util.List;

/** The values reported for one evaluated peak, in the axis units of the curve. */
public class Output {
    private String substanceName;
    private double baseStartVoltage;
    private double peakVoltage;
    private double baseEndVoltage;
    private double peakY;
    private double peakHeight;
    private double peakArea;
    private double diffFirstDeriv;
    private final List<Point> baseLineFunctionPoints = new ArrayList<>();

    public Output() {}

    public void setSubstanceName(String substanceName) { this.substanceName = substanceName; }
    public void setBaseStartVoltage(double value) { this.baseStartVoltage = value; }
    public void setPeakVoltage(double value) { this.peakVoltage = value; }
    public void setBaseEndVoltage(double value) { this.baseEndVoltage = value; }
    public void setPeakY(double value) { this.peakY = value; }
    public void setPeakHeight(double value) { this.peakHeight = value; }
    public void setPeakArea(double value) { this.peakArea = value; }
    public void setDiffFirstDeriv(double value) { this.diffFirstDeriv = value; }
    public void addBaseLineFunctionPoint(Point point) { baseLineFunctionPoints.add(point); }

    public String getSubstanceName() { return substanceName; }
    public double getBaseStartVoltage() { return baseStartVoltage; }
    public double getPeakVoltage() { return peakVoltage; }
    public double getBaseEndVoltage() { return baseEndVoltage; }
    public double getPeakY() { return peakY; }
    public double getPeakHeight() { return peakHeight; }
    public double getPeakArea() { return peakArea; }
    public double getDiffFirstDeriv() { return diffFirstDeriv; }
    public List<Point> getBaseLineFunctionPoints() { return baseLineFunctionPoints; }
}
